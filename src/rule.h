#ifndef RULE_H
#define RULE_H

#include <QJsonObject>
#include <QString>
#include <QTime>

// One control rule of a room: a daily time window and what it does to the fan
// within it. A plain value: the room's fan control reads the fields directly.
//
// A threshold rule (the kind every rule was before proportional control came)
// pushes the fan one step up or down per tick while its tests hold. A
// proportional CO2 rule sets the fan's target from the CO2 alone, linearly from
// min_fan at co2_low to max_fan at co2_high, and moves the fan toward it slowly
// (see ProportionalControl). Both kinds keep all the fields, so that switching
// a rule's kind in the editor loses nothing; each kind reads only its own.
class rule
{
public:
    enum class Kind : quint8 {
        Threshold,
        Co2Proportional,
    };

    rule() = default;
    // The thresholds come before the times, unlike the order of the fields.
    rule(float max_co2, float max_temp, float min_temp, float max_noise, QTime start, QTime stop);
    // A proportional CO2 rule with the dead band, ramp and hold of a new one.
    static rule co2Proportional(
        QTime start, QTime stop, float co2_low, float co2_high, float min_fan, float max_fan);

    // Whether the daily window contains now. Both ends belong to it; a start
    // after the stop runs through midnight. An invalid time compares below
    // every valid one, so an invalid start opens the window at midnight and
    // an invalid stop closes it at the end of the day.
    bool isActiveAt(QTime now) const
    {
        if (start <= stop)
            return now >= start && now <= stop;
        return now >= start || now <= stop;
    }
    bool isProportional() const { return kind == Kind::Co2Proportional; }

    // The room file's form of a rule: times as "HH:mm", a missing or mistyped
    // threshold read as 0 or as an invalid time. A threshold rule is written
    // with its six keys alone; a proportional one adds "kind" and its own.
    QJsonObject toJSON() const;
    static rule fromJSON(const QJsonObject &obj);
    // The form of a time in the room file and in the editor.
    static QString timeFormat() { return QStringLiteral("HH:mm"); }

    // Field by field, as the fan control sees a rule.
    friend bool operator==(const rule &a, const rule &b)
    {
        return a.start == b.start && a.stop == b.stop && a.max_co2 == b.max_co2
            && a.max_temp == b.max_temp && a.min_temp == b.min_temp && a.max_noise == b.max_noise
            && a.kind == b.kind && a.co2_low == b.co2_low && a.co2_high == b.co2_high
            && a.min_fan == b.min_fan && a.max_fan == b.max_fan && a.dead_band == b.dead_band
            && a.ramp_per_second == b.ramp_per_second && a.min_hold_seconds == b.min_hold_seconds;
    }
    friend bool operator!=(const rule &a, const rule &b) { return !(a == b); }

    // Both ends belong to the window. start after stop is a window through midnight.
    QTime start {0, 0, 0, 0};
    QTime stop {23, 59, 0, 0};
    float max_co2 = 2000;
    float max_temp = 40;
    float min_temp = 0;
    float max_noise = 100;

    Kind kind = Kind::Threshold;
    // Of a proportional rule: the CO2 (ppm) at which the target is min_fan and
    // max_fan (percent), clamped beyond them.
    float co2_low = 800;
    float co2_high = 1400;
    float min_fan = 20;
    float max_fan = 100;
    // ppm the CO2 must move, from where the target was last set, for a new one.
    float dead_band = 50;
    // Points of fan per second, at most, toward the target.
    float ramp_per_second = 2;
    // Seconds a new target holds before another is taken, unless the CO2 is bad.
    float min_hold_seconds = 60;
};

#endif // RULE_H
