#include "rule.h"

rule::rule(float max_co2, float max_temp, float min_temp, float max_noise, QTime start, QTime stop)
    : start(start)
    , stop(stop)
    , max_co2(max_co2)
    , max_temp(max_temp)
    , min_temp(min_temp)
    , max_noise(max_noise)
{ }

namespace {

const QString timeFormat = QStringLiteral("HH:mm");

float toFloat(const QJsonValue &value)
{
    return float(value.toDouble(0));
}

} // namespace

QJsonObject rule::toJSON() const
{
    // Widened to double, so a float is written in the digits that read back to
    // the very same float; a non-finite one is written as null.
    return {
        {QStringLiteral("max_co2"), double(max_co2)},
        {QStringLiteral("max_temp"), double(max_temp)},
        {QStringLiteral("min_temp"), double(min_temp)},
        {QStringLiteral("max_noise"), double(max_noise)},
        // An invalid time is written as the empty string, which reads back invalid.
        {QStringLiteral("start"), start.toString(timeFormat)},
        {QStringLiteral("stop"), stop.toString(timeFormat)},
    };
}

rule rule::fromJSON(const QJsonObject &obj)
{
    return rule(toFloat(obj.value(QLatin1String("max_co2"))),
        toFloat(obj.value(QLatin1String("max_temp"))),
        toFloat(obj.value(QLatin1String("min_temp"))),
        toFloat(obj.value(QLatin1String("max_noise"))),
        QTime::fromString(obj.value(QLatin1String("start")).toString(), timeFormat),
        QTime::fromString(obj.value(QLatin1String("stop")).toString(), timeFormat));
}
