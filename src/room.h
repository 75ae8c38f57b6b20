#ifndef ROOM_H
#define ROOM_H

#include "proportionalcontrol.h"
#include "rule.h"
#include "topicid.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <optional>

// One monitored room: its readings, its fan and the rules that drive the fan.
class room
{
public:
    room() = default;
    explicit room(QString name);

    QString getName() const { return name; }
    // Renaming keeps the readings, the fan and the rules: the room stays the same room.
    void setName(const QString &new_name) { name = new_name; }
    // The part of its topics that names the room on a broker: its own, when
    // it was given one, else the one its name gives (topicIdForName). Always
    // within what the name rule allows, whatever the room file said.
    QString topicId() const;
    // Whether its topic id is its own rather than its name's.
    bool hasOwnTopicId() const { return ownTopicId.has_value() && *ownTopicId != topicIdForName(name); }
    // Keeps id as its own topic id, so that a later rename keeps it; the id
    // its name gives is no id of its own. An empty id is no sensor.
    void setTopicId(const QString &id);
    // The CO2 at which this room's alarm is raised, when it has one of its
    // own rather than the dashboard's; none is read or written otherwise.
    std::optional<float> alarmCo2() const { return ownAlarmCo2; }
    void setAlarmCo2(std::optional<float> ppm) { ownAlarmCo2 = ppm; }
    float getCO2() const { return co2_ppm; }
    float getTemp() const { return temp; }
    float getNoise() const { return noise; }
    int getFanPercent() const { return fan_percent; }
    // Sets the readings as given, unclamped, as the room file's reader does.
    void setReadings(float co2, float temperature, float noiseLevel);

    void addRule(rule new_rule);
    void removeRule(qsizetype rule_index);
    void modifyRule(qsizetype rule_index, rule new_rule);
    rule getRule(qsizetype rule_index) const;
    QVector<rule> getRules() const { return rules; }
    qsizetype ruleCount() const { return rules.size(); }

    // The quantities of a room, as bits of a mask that says which are known.
    enum Quantity : quint8 {
        Co2Known = 0x1,
        TemperatureKnown = 0x2,
        NoiseKnown = 0x4,
        AllKnown = Co2Known | TemperatureKnown | NoiseKnown,
    };

    // One tick of the simulation: a random step of the readings, then the fan control.
    void updateInfo();
    // What one rule did in a call of adjust or adjustAt. A proportional rule
    // "raises" while its target lies above the fan it found, and "lowers"
    // while below.
    enum RuleOutcome : quint8 { OutsideWindow, NoTestHeld, Raised, Lowered };
    // The fan control on the clock's time of day. A test on a quantity that is
    // not known does not hold; the rule's other tests still act. outcomes,
    // when given, receives one entry per rule, in rule order.
    void adjust(quint8 known = AllKnown, RuleOutcome *outcomes = nullptr);

    // The fan control of adjust, judged at the time of day now instead of the
    // clock's, and with the proportional rules stepped at steadyMs, a count of
    // milliseconds that never goes back (the tick's time). outcomes, when
    // given, receives one entry per rule, in rule order.
    void adjustAtTick(
        QTime now, qint64 steadyMs, RuleOutcome *outcomes = nullptr, quint8 known = AllKnown);
    // adjustAtTick one tick of 100 ms after the last step: for a caller that
    // steps the room on a grid of ticks of its own.
    void adjustAt(QTime now, RuleOutcome *outcomes = nullptr, quint8 known = AllKnown);
    // Forgets what the proportional rules remember (their targets, holds and
    // ramps), as in a room just read: for a copy stepped on a clock of its own.
    void restartRules();
    // What the proportional rule at rule_index remembers; a threshold rule's is empty.
    ProportionalState ruleState(qsizetype rule_index) const;
    // Takes what before's proportional rules remember for each of this room's
    // rules that is the very rule before has at the same place: a room read
    // again from its file goes on with its targets and holds where its rules
    // stayed, and starts afresh only where they changed.
    void keepRuleStatesOf(const room &before);
    void forceAdjust(int fan_percent);
    void adjustFanChange(int fan_change);

    // The fan step is not part of the room file: a room read back has the step of 5.
    QJsonObject toJSON() const;
    static room fromJSON(const QJsonObject &obj);

private:
    bool isValidRuleIndex(qsizetype rule_index) const
    {
        return rule_index >= 0 && rule_index < rules.size();
    }
    // Makes ruleStates one per rule, or empty, after the rules changed.
    void fitRuleStates();
    // The readings as the rules judge them: NaN for a quantity not known.
    struct JudgedReadings
    {
        float co2, temperature, noise;
    };
    JudgedReadings judgedReadings(quint8 known) const;
    // The body of adjustAt and adjustAtTick; a room with a proportional rule
    // takes the loop that steps their states.
    void adjustRules(QTime now, qint64 steadyMs, RuleOutcome *outcomes, quint8 known);
    void adjustWithProportional(QTime now, qint64 steadyMs, RuleOutcome *outcomes, quint8 known);

    QString name = QStringLiteral("Sin nombre");
    std::optional<QString> ownTopicId;
    std::optional<float> ownAlarmCo2;
    // The keys of the room's object in the file that the room has no use
    // for itself (the replay's air of the room, a newer version's), written
    // back as they were, so that a save from the editor loses none of them.
    QJsonObject otherKeys;
    float co2_ppm = 0;
    float temp = 0;
    float noise = 0;
    int fan_percent = 0;
    int fan_change = 5;
    QVector<rule> rules;
    // Empty while no rule is proportional (a room of threshold rules alone
    // costs nothing more); else one per rule, in rule order.
    QVector<ProportionalState> ruleStates;
    qint64 lastStepMs = 0;
};

#endif // ROOM_H
