#include "room.h"

#include "localclock_p.h"
#include "room_p.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

#include <utility>

namespace {

// A step of k tenths, k uniform in [lowest, highest). The division is done in
// float, not as a multiplication by 0.1, so the reading moves by exactly the
// float nearest k / 10.
float randomStep(int lowest, int highest)
{
    const int k = QRandomGenerator::global()->bounded(lowest, highest);
    return float(k) / 10.0f;
}

// The upper limit is tested first, so a NaN reading matches neither test and stays NaN.
void clampReading(float &value, float lowest, float highest)
{
    if (value > highest)
        value = highest;
    if (value < lowest)
        value = lowest;
}

// fan_percent may come from the room file with any int value; the sum with the
// fan step is formed in 64 bits, so it cannot overflow before the clamp. Kept
// local so that the fan control inlines it, which a public member is not.
int clampedFan(qint64 fan_percent)
{
    return int(qBound(qint64(0), fan_percent, qint64(100)));
}

// A threshold rule's two tests on an active rule, the increase test first,
// moving fan by the step. The comparisons are strict and stay in float: the
// thresholds must not widen.
inline room::RuleOutcome judgeThresholds(
    const rule &r, float co2, float temperature, float noiseLevel, int fanChange, qint64 &fan)
{
    if (co2 > r.max_co2 || temperature > r.max_temp) {
        fan = clampedFan(fan + fanChange);
        return room::Raised;
    }
    if (noiseLevel > r.max_noise || temperature < r.min_temp) {
        fan = clampedFan(fan - fanChange);
        return room::Lowered;
    }
    return room::NoTestHeld;
}

// The room file's keys of a room.
const QString nameKey = QStringLiteral("name");
const QString co2Key = QStringLiteral("co2");
const QString tempKey = QStringLiteral("temp");
const QString noiseKey = QStringLiteral("noise");
const QString fanPercentKey = QStringLiteral("fan_percent");
const QString topicIdKey = QStringLiteral("topic_id");
const QString alarmCo2Key = QStringLiteral("alarm_co2");
const QString rulesKey = QStringLiteral("rules");

bool isOwnKey(const QString &key)
{
    for (const QString *own : {&nameKey, &co2Key, &tempKey, &noiseKey, &fanPercentKey, &topicIdKey,
             &alarmCo2Key, &rulesKey}) {
        if (key == *own)
            return true;
    }
    return false;
}

} // namespace

room::room(QString roomName)
    : name(std::move(roomName))
{ }

void room::addRule(rule new_rule)
{
    rules.append(new_rule);
    if (new_rule.isProportional() || !ruleStates.isEmpty())
        ruleStates.resize(rules.size());
}

void room::removeRule(qsizetype rule_index)
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("Attempt delete rule out of range");
        return;
    }
    rules.removeAt(rule_index);
    if (!ruleStates.isEmpty())
        ruleStates.removeAt(rule_index);
    fitRuleStates();
}

void room::modifyRule(qsizetype rule_index, rule new_rule)
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("Attempt modify  rule out of range");
        return;
    }
    // A rule replaced by another starts afresh; one given back as it was
    // keeps its target and its hold.
    if (rules.at(rule_index) == new_rule)
        return;
    rules[rule_index] = new_rule;
    if (!ruleStates.isEmpty())
        ruleStates[rule_index] = ProportionalState();
    fitRuleStates();
}

void room::fitRuleStates()
{
    const bool anyProportional = std::any_of(
        rules.cbegin(), rules.cend(), [](const rule &r) { return r.isProportional(); });
    if (!anyProportional)
        ruleStates.clear();
    else
        ruleStates.resize(rules.size());
}

void room::restartRules()
{
    std::fill(ruleStates.begin(), ruleStates.end(), ProportionalState());
}

ProportionalState room::ruleState(qsizetype rule_index) const
{
    return rule_index >= 0 && rule_index < ruleStates.size() ? ruleStates.at(rule_index)
                                                             : ProportionalState();
}

void room::keepRuleStatesOf(const room &before)
{
    if (ruleStates.isEmpty() || before.ruleStates.isEmpty())
        return;
    const qsizetype common = std::min(rules.size(), before.rules.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (rules.at(i) == before.rules.at(i))
            ruleStates[i] = before.ruleStates.at(i);
    }
}

rule room::getRule(qsizetype rule_index) const
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("getRule out of index");
        return rule();
    }
    return rules.at(rule_index);
}

void room::updateInfo()
{
    // Three draws, always in this order, before any clamp.
    co2_ppm += randomStep(-500, 500);
    temp += randomStep(-50, 50);
    noise += randomStep(-100, 100);

    clampReading(co2_ppm, 100, 2000);
    clampReading(temp, 0, 40);
    clampReading(noise, 20, 100);
}

Q_ALWAYS_INLINE room::JudgedReadings room::judgedReadings(quint8 known) const
{
    // A quantity that is not known is judged as NaN, which no comparison
    // holds for: its tests fail, the rule's others act as ever, and with
    // every quantity known the rules see the readings themselves.
    constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
    return {(known & Co2Known) ? co2_ppm : unknown, (known & TemperatureKnown) ? temp : unknown,
        (known & NoiseKnown) ? noise : unknown};
}

Q_ALWAYS_INLINE void room::adjustRules(
    QTime now, qint64 steadyMs, RuleOutcome *outcomes, quint8 known)
{
    if (!ruleStates.isEmpty()) {
        lastStepMs = steadyMs;
        adjustWithProportional(now, steadyMs, outcomes, known);
        return;
    }
    // Threshold rules alone, as in every room of a file without kinds: the
    // loop the replay runs millions of times stays as tight as ever. The fan
    // is held in a local, so it is not written back after each rule for fear
    // that a rule's fields share its memory.
    const JudgedReadings readings = judgedReadings(known);
    const int step = fan_change;
    qint64 fan = fan_percent;
    for (const rule &r : std::as_const(rules)) {
        const RuleOutcome outcome = RoomPrivate::isActiveAt(r, now)
            ? judgeThresholds(r, readings.co2, readings.temperature, readings.noise, step, fan)
            : OutsideWindow;
        if (outcomes)
            *outcomes++ = outcome;
    }
    fan_percent = int(fan);
}

void room::adjust(quint8 known, RuleOutcome *outcomes)
{
    // One clock reading for all of this room's rules; the monotonic one only
    // where a rule ramps by it.
    adjustRules(RoomPrivate::currentLocalTime(),
        ruleStates.isEmpty() ? lastStepMs : RoomPrivate::steadyMs(), outcomes, known);
}

void room::adjustAt(QTime now, RuleOutcome *outcomes, quint8 known)
{
    adjustRules(now, lastStepMs + 100, outcomes, known);
}

void room::adjustAtTick(QTime now, qint64 steadyMs, RuleOutcome *outcomes, quint8 known)
{
    adjustRules(now, steadyMs, outcomes, known);
}

Q_NEVER_INLINE void room::adjustWithProportional(
    QTime now, qint64 steadyMs, RuleOutcome *outcomes, quint8 known)
{
    const JudgedReadings readings = judgedReadings(known);
    qint64 fan = fan_percent;
    ProportionalState *state = ruleStates.data();
    for (const rule &r : std::as_const(rules)) {
        RuleOutcome outcome = OutsideWindow;
        if (!RoomPrivate::isActiveAt(r, now)) {
            // The window's next opening takes a target at once.
            *state = ProportionalState();
        } else if (r.isProportional()) {
            int direction = 0;
            fan = ProportionalControl::step(r, *state, readings.co2, fan, steadyMs, &direction);
            outcome = direction > 0 ? Raised : direction < 0 ? Lowered : NoTestHeld;
        } else {
            outcome = judgeThresholds(
                r, readings.co2, readings.temperature, readings.noise, fan_change, fan);
        }
        if (outcomes)
            *outcomes++ = outcome;
        ++state;
    }
    fan_percent = int(fan);
}

void room::setReadings(float co2, float temperature, float noiseLevel)
{
    co2_ppm = co2;
    temp = temperature;
    noise = noiseLevel;
}

void room::forceAdjust(int percent)
{
    fan_percent = clampedFan(percent);
}

void room::adjustFanChange(int change)
{
    if (change >= 0 && change <= 100)
        fan_change = change;
}

QJsonObject room::toJSON() const
{
    QJsonArray ruleArray;
    for (const rule &r : rules)
        ruleArray.append(r.toJSON());

    QJsonObject object = otherKeys;
    const QJsonObject own {
        {nameKey, name},
        {co2Key, double(co2_ppm)},
        {tempKey, double(temp)},
        {noiseKey, double(noise)},
        {fanPercentKey, fan_percent},
        {rulesKey, ruleArray},
    };
    for (auto it = own.begin(); it != own.end(); ++it)
        object.insert(it.key(), it.value());
    // Only where the name would give another: a room file of rooms known by
    // their names keeps exactly the keys it always had.
    if (hasOwnTopicId())
        object.insert(topicIdKey, *ownTopicId);
    // Likewise only for a room that set a threshold of its own.
    if (ownAlarmCo2)
        object.insert(alarmCo2Key, double(*ownAlarmCo2));
    return object;
}

QString room::topicId() const
{
    // The rule is idempotent on an id it made, and makes one of anything else.
    return topicIdForName(ownTopicId.value_or(name));
}

void room::setTopicId(const QString &id)
{
    if (id == topicIdForName(name))
        ownTopicId.reset();
    else
        ownTopicId = id;
}

room room::fromJSON(const QJsonObject &obj)
{
    room result(obj.value(nameKey).toString());
    // Nothing bounds what is read: the first tick brings the readings into range.
    result.co2_ppm = float(obj.value(co2Key).toDouble(0));
    result.temp = float(obj.value(tempKey).toDouble(0));
    result.noise = float(obj.value(noiseKey).toDouble(0));
    // Only a whole number within int reads; 42.5 or 1e10 read as 0.
    result.fan_percent = obj.value(fanPercentKey).toInt(0);
    const QJsonValue topicId = obj.value(topicIdKey);
    if (topicId.isString())
        result.ownTopicId = topicId.toString();
    // A threshold is a number a float holds; anything else leaves the dashboard's.
    if (const QJsonValue alarmCo2 = obj.value(alarmCo2Key); alarmCo2.isDouble()) {
        const float ppm = float(alarmCo2.toDouble());
        if (std::isfinite(ppm))
            result.ownAlarmCo2 = ppm;
    }

    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!isOwnKey(it.key()))
            result.otherKeys.insert(it.key(), it.value());
    }

    const QJsonArray ruleArray = obj.value(rulesKey).toArray();
    result.rules.reserve(ruleArray.size());
    for (const QJsonValue &value : ruleArray)
        result.addRule(rule::fromJSON(value.toObject()));
    return result;
}
