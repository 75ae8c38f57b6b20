#include "room.h"
#include "room_p.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtGlobal>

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

// The local time of day, as QTime::currentTime() gives it, read from the clock
// on every call. currentTime() converts through the C library, which looks at
// /etc/localtime again on every call when TZ is unset: about 2 µs, a hundred
// times the three draws of a step, and a tick takes one reading per room. The
// offset from UTC cannot change within a second of UTC, since the zone rules
// change it only at whole seconds; so it is worked out once per second of the
// clock, and a new rule or a new system zone is seen within that second.
QTime currentLocalTime()
{
    constexpr qint64 msPerSecond = 1000;
    constexpr qint64 msPerDay = 24 * 60 * 60 * msPerSecond;
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local qint64 offsetMs = 0;

    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = utcMs / msPerSecond - (utcMs % msPerSecond < 0 ? 1 : 0);
    if (second != cachedSecond) {
        offsetMs = qint64(QDateTime::fromSecsSinceEpoch(second).offsetFromUtc()) * msPerSecond;
        cachedSecond = second;
    }
    qint64 msOfDay = (utcMs + offsetMs) % msPerDay;
    if (msOfDay < 0)
        msOfDay += msPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(msOfDay));
}

} // namespace

room::room(QString name)
    : name(std::move(name))
{ }

void room::addRule(rule new_rule)
{
    rules.append(new_rule);
}

void room::removeRule(int rule_index)
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("Attempt delete rule out of range");
        return;
    }
    rules.removeAt(rule_index);
}

void room::modifyRule(int rule_index, rule new_rule)
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("Attempt modify  rule out of range");
        return;
    }
    rules[rule_index] = new_rule;
}

rule room::getRule(int rule_index) const
{
    if (!isValidRuleIndex(rule_index)) {
        qWarning("getRule out of index");
        return rule();
    }
    return rules.at(rule_index);
}

void room::setReadings(float co2, float temperature, float noiseLevel)
{
    co2_ppm = co2;
    temp = temperature;
    noise = noiseLevel;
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

void room::adjust()
{
    // One clock reading for all of this room's rules.
    adjustAt(currentLocalTime());
}

void room::adjustAt(QTime now, RuleOutcome *outcomes)
{
    for (const rule &r : std::as_const(rules)) {
        RuleOutcome outcome = OutsideWindow;
        if (RoomPrivate::isActiveAt(r, now)) {
            // The comparisons are strict and stay in float: the thresholds must not widen.
            if (co2_ppm > r.max_co2 || temp > r.max_temp) {
                fan_percent = clampedFan(qint64(fan_percent) + fan_change);
                outcome = Raised;
            } else if (noise > r.max_noise || temp < r.min_temp) {
                fan_percent = clampedFan(qint64(fan_percent) - fan_change);
                outcome = Lowered;
            } else {
                outcome = NoTestHeld;
            }
        }
        if (outcomes)
            *outcomes++ = outcome;
    }
}

void room::forceAdjust(int fan_percent)
{
    this->fan_percent = clampedFan(fan_percent);
}

void room::adjustFanChange(int fan_change)
{
    if (fan_change >= 0 && fan_change <= 100)
        this->fan_change = fan_change;
}

QJsonObject room::toJSON() const
{
    QJsonArray ruleArray;
    for (const rule &r : rules)
        ruleArray.append(r.toJSON());

    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("co2"), double(co2_ppm)},
        {QStringLiteral("temp"), double(temp)},
        {QStringLiteral("noise"), double(noise)},
        {QStringLiteral("fan_percent"), fan_percent},
        {QStringLiteral("rules"), ruleArray},
    };
}

room room::fromJSON(const QJsonObject &obj)
{
    room result(obj.value(QLatin1String("name")).toString());
    // Nothing bounds what is read: the first tick brings the readings into range.
    result.co2_ppm = float(obj.value(QLatin1String("co2")).toDouble(0));
    result.temp = float(obj.value(QLatin1String("temp")).toDouble(0));
    result.noise = float(obj.value(QLatin1String("noise")).toDouble(0));
    // Only a whole number within int reads; 42.5 or 1e10 read as 0.
    result.fan_percent = obj.value(QLatin1String("fan_percent")).toInt(0);

    const QJsonArray ruleArray = obj.value(QLatin1String("rules")).toArray();
    result.rules.reserve(ruleArray.size());
    for (const QJsonValue &value : ruleArray)
        result.addRule(rule::fromJSON(value.toObject()));
    return result;
}
