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

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// QTime::fromString(text, "HH:mm"). Every rule of the room file is written in
// exactly that form, two digits, a colon and two digits, and reading it takes
// fromString's general date-time parser a good part of the time of loading a
// room. Those five characters with an hour up to 23 and a minute up to 59
// mean that very time whatever the parser; anything else is left to it.
QTime timeFromString(const QString &text)
{
    if (text.size() == 5 && isDigit(text[0]) && isDigit(text[1]) && text[2] == QLatin1Char(':')
        && isDigit(text[3]) && isDigit(text[4])) {
        const int hour = (text[0].unicode() - '0') * 10 + (text[1].unicode() - '0');
        const int minute = (text[3].unicode() - '0') * 10 + (text[4].unicode() - '0');
        if (hour <= 23 && minute <= 59)
            return QTime(hour, minute);
    }
    return QTime::fromString(text, timeFormat);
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
        timeFromString(obj.value(QLatin1String("start")).toString()),
        timeFromString(obj.value(QLatin1String("stop")).toString()));
}
