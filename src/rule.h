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

    // Both ends belong to the window. start after stop is a window through midnight.
    QTime start {0, 0, 0, 0};
    QTime stop {23, 59, 0, 0};
    float max_co2 = 2000;
    float max_temp = 40;
    float min_temp = 0;
    float max_noise = 100;
};

#endif // RULE_H
