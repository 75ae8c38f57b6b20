#include "rule.h"

rule::rule(float maxCo2, float maxTemp, float minTemp, float maxNoise, QTime from, QTime to)
    : start(from)
    , stop(to)
    , max_co2(maxCo2)
    , max_temp(maxTemp)
    , min_temp(minTemp)
    , max_noise(maxNoise)
{ }

namespace {

// The room file's keys of a rule.
const QString maxCo2Key = QStringLiteral("max_co2");
const QString maxTempKey = QStringLiteral("max_temp");
const QString minTempKey = QStringLiteral("min_temp");
const QString maxNoiseKey = QStringLiteral("max_noise");
const QString startKey = QStringLiteral("start");
const QString stopKey = QStringLiteral("stop");

float toFloat(const QJsonValue &value)
{
    return float(value.toDouble(0));
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// QTime::fromString(text, "HH:mm"), whose general date-time parser is slow for
// what every rule of a saved room file holds: two digits, a colon and two
// digits, with an hour up to 23 and a minute up to 59, mean that very time
// whatever the parser; anything else is left to it.
QTime timeFromString(const QString &text)
{
    if (text.size() == 5 && isDigit(text[0]) && isDigit(text[1]) && text[2] == QLatin1Char(':')
        && isDigit(text[3]) && isDigit(text[4])) {
        const int hour = (text[0].unicode() - '0') * 10 + (text[1].unicode() - '0');
        const int minute = (text[3].unicode() - '0') * 10 + (text[4].unicode() - '0');
        if (hour <= 23 && minute <= 59)
            return QTime(hour, minute);
    }
    return QTime::fromString(text, rule::timeFormat());
}

} // namespace

QJsonObject rule::toJSON() const
{
    // Widened to double, so a float is written in the digits that read back to
    // the very same float; a non-finite one is written as null.
    return {
        {maxCo2Key, double(max_co2)},
        {maxTempKey, double(max_temp)},
        {minTempKey, double(min_temp)},
        {maxNoiseKey, double(max_noise)},
        // An invalid time is written as the empty string, which reads back invalid.
        {startKey, start.toString(timeFormat())},
        {stopKey, stop.toString(timeFormat())},
    };
}

rule rule::fromJSON(const QJsonObject &obj)
{
    return rule(toFloat(obj.value(maxCo2Key)), toFloat(obj.value(maxTempKey)),
        toFloat(obj.value(minTempKey)), toFloat(obj.value(maxNoiseKey)),
        timeFromString(obj.value(startKey).toString()),
        timeFromString(obj.value(stopKey).toString()));
}
