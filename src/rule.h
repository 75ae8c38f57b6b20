#ifndef RULE_H
#define RULE_H

#include <QJsonObject>
#include <QTime>

// One control rule of a room: a daily time window and four thresholds on the
// room's readings. A plain value: the room's fan control reads the fields directly.
class rule
{
public:
    rule() = default;
    // The thresholds come before the times, unlike the order of the fields.
    rule(float max_co2, float max_temp, float min_temp, float max_noise, QTime start, QTime stop);

    // The room file's form of a rule: times as "HH:mm", a missing or mistyped
    // member read as 0 or as an invalid time.
    QJsonObject toJSON() const;
    static rule fromJSON(const QJsonObject &obj);
    // The form of a time in the room file and in the editor.
    static QString timeFormat() { return QStringLiteral("HH:mm"); }

    // Field by field, as the fan control sees a rule.
    friend bool operator==(const rule &a, const rule &b)
    {
        return a.start == b.start && a.stop == b.stop && a.max_co2 == b.max_co2
            && a.max_temp == b.max_temp && a.min_temp == b.min_temp && a.max_noise == b.max_noise;
    }
    friend bool operator!=(const rule &a, const rule &b) { return !(a == b); }

    // Both ends belong to the window. start after stop is a window through midnight.
    QTime start {0, 0, 0, 0};
    QTime stop {23, 59, 0, 0};
    float max_co2 = 2000;
    float max_temp = 40;
    float min_temp = 0;
    float max_noise = 100;
};

#endif // RULE_H
