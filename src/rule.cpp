#include "rule.h"

rule::rule(float maxCo2, float maxTemp, float minTemp, float maxNoise, QTime from, QTime to)
    : start(from)
    , stop(to)
    , max_co2(maxCo2)
    , max_temp(maxTemp)
    , min_temp(minTemp)
    , max_noise(maxNoise)
{ }

rule rule::co2Proportional(
    QTime from, QTime to, float co2Low, float co2High, float minFan, float maxFan)
{
    rule r;
    r.start = from;
    r.stop = to;
    r.kind = Kind::Co2Proportional;
    r.co2_low = co2Low;
    r.co2_high = co2High;
    r.min_fan = minFan;
    r.max_fan = maxFan;
    return r;
}

namespace {

// The room file's keys of a rule.
const QString maxCo2Key = QStringLiteral("max_co2");
const QString maxTempKey = QStringLiteral("max_temp");
const QString minTempKey = QStringLiteral("min_temp");
const QString maxNoiseKey = QStringLiteral("max_noise");
const QString startKey = QStringLiteral("start");
const QString stopKey = QStringLiteral("stop");
// Only a proportional rule has these; a threshold rule is written without them.
const QString kindKey = QStringLiteral("kind");
const QString co2ProportionalKind = QStringLiteral("co2_proportional");
const QString co2LowKey = QStringLiteral("co2_low");
const QString co2HighKey = QStringLiteral("co2_high");
const QString minFanKey = QStringLiteral("min_fan");
const QString maxFanKey = QStringLiteral("max_fan");
const QString deadBandKey = QStringLiteral("dead_band");
const QString rampKey = QStringLiteral("ramp_per_second");
const QString minHoldKey = QStringLiteral("min_hold_seconds");

float toFloat(const QJsonValue &value, float fallback = 0)
{
    return float(value.toDouble(double(fallback)));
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
    QJsonObject object {
        {maxCo2Key, double(max_co2)},
        {maxTempKey, double(max_temp)},
        {minTempKey, double(min_temp)},
        {maxNoiseKey, double(max_noise)},
        // An invalid time is written as the empty string, which reads back invalid.
        {startKey, start.toString(timeFormat())},
        {stopKey, stop.toString(timeFormat())},
    };
    // The thresholds stay in a proportional rule's object too: a version that
    // knows no kinds reads them as a rule of its own, rather than as a rule of
    // zeros that would raise the fan on every tick of the window.
    if (kind == Kind::Co2Proportional) {
        object.insert(kindKey, co2ProportionalKind);
        object.insert(co2LowKey, double(co2_low));
        object.insert(co2HighKey, double(co2_high));
        object.insert(minFanKey, double(min_fan));
        object.insert(maxFanKey, double(max_fan));
        object.insert(deadBandKey, double(dead_band));
        object.insert(rampKey, double(ramp_per_second));
        object.insert(minHoldKey, double(min_hold_seconds));
    }
    return object;
}

rule rule::fromJSON(const QJsonObject &obj)
{
    rule r(toFloat(obj.value(maxCo2Key)), toFloat(obj.value(maxTempKey)),
        toFloat(obj.value(minTempKey)), toFloat(obj.value(maxNoiseKey)),
        timeFromString(obj.value(startKey).toString()),
        timeFromString(obj.value(stopKey).toString()));
    // Any other kind, perhaps of a later version, is read as the threshold
    // rule its six keys make, as a version without kinds reads every rule.
    if (obj.value(kindKey).toString() != co2ProportionalKind)
        return r;
    // A missing or mistyped parameter is that of a new proportional rule, not
    // 0: a rule written by hand with its window alone still works. So is a
    // missing threshold, which only a version without kinds reads: that of
    // a rule that never acts, not 0, which would raise the fan all day there.
    r.kind = Kind::Co2Proportional;
    const rule fresh;
    r.max_co2 = toFloat(obj.value(maxCo2Key), fresh.max_co2);
    r.max_temp = toFloat(obj.value(maxTempKey), fresh.max_temp);
    r.min_temp = toFloat(obj.value(minTempKey), fresh.min_temp);
    r.max_noise = toFloat(obj.value(maxNoiseKey), fresh.max_noise);
    r.co2_low = toFloat(obj.value(co2LowKey), r.co2_low);
    r.co2_high = toFloat(obj.value(co2HighKey), r.co2_high);
    r.min_fan = toFloat(obj.value(minFanKey), r.min_fan);
    r.max_fan = toFloat(obj.value(maxFanKey), r.max_fan);
    r.dead_band = toFloat(obj.value(deadBandKey), r.dead_band);
    r.ramp_per_second = toFloat(obj.value(rampKey), r.ramp_per_second);
    r.min_hold_seconds = toFloat(obj.value(minHoldKey), r.min_hold_seconds);
    return r;
}
