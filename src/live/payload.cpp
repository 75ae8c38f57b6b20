/*
 * Turns raw payload bytes into typed values, or into an empty optional when a check fails.
 * Plain-text payloads lose their outer white space and must then match to the last byte; JSON goes
 * through parseObject first. Readings from text and from JSON both end in withinBounds, so they
 * share one table of limits, and both forms of time end in instantWithinYears. No state is kept
 * between calls, and a refusal carries no reason.
 */
#include "payload.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <charconv>
#include <string_view>
#include <utility>
#include <cmath>

namespace LivePayload {

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The payload without the white space a shell's echo or a firmware may add.
std::pair<const char *, const char *> trimmed(QByteArrayView payload)
{
    const char *first = payload.constData();
    const char *last = first + payload.size();
    // An empty payload, or one of white space alone, ends with first equal to last, which a caller
    // must check before reading *first.
    while (first != last && isAsciiSpace(*first))
        ++first;
    while (last != first && isAsciiSpace(last[-1]))
        --last;
    return {first, last};
}

std::optional<float> withinBounds(double value, Quantity quantity)
{
    const Bounds bounds = boundsOf(quantity);
    // A NaN fails both comparisons, so it never gets through.
    if (!(value >= bounds.lowest && value <= bounds.highest))
        return std::nullopt;
    return float(value);
}

std::optional<qint64> parseTime(const QJsonValue &value)
{
    // Seconds become milliseconds before the range check: 1700000000.25 gives 1700000000250.
    if (value.isDouble())
        return instantWithinYears(value.toDouble() * 1000);
    if (!value.isString())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // Text without an offset parses as local time, so its instant would depend on this machine's
    // zone.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return instantWithinYears(double(time.toMSecsSinceEpoch()));
}

} // namespace

std::optional<qint64> instantWithinYears(double ms)
{
    // 2000-01-01 and 2100-01-01 UTC.
    if (!(ms >= 946684800000.0 && ms <= 4102444800000.0))
        return std::nullopt;
    // The range check comes first, so the rounded value surely fits a qint64; a fraction goes to
    // the nearest millisecond.
    return qint64(std::llround(ms));
}

std::optional<QJsonObject> parseObject(QByteArrayView payload, qsizetype maxSize)
{
    if (payload.size() > maxSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

Bounds boundsOf(Quantity quantity)
{
    switch (quantity) {
    case Quantity::CO2:
        // A tenth of the air: deadly long before, and beyond every room sensor's scale.
        return {0, 100000};
    case Quantity::Temperature:
        // From below the coldest air ever measured on Earth to a sauna.
        return {-90, 100};
    case Quantity::Noise:
        // The loudest sound air at sea level can carry.
        return {0, 194};
    }
    // Reached only by a value outside the enumerators; then nothing but zero is within bounds.
    return {0, 0};
}

std::optional<float> parseReading(QByteArrayView payload, Quantity quantity)
{
    if (payload.size() > maxPayloadSize)
        return std::nullopt;
    auto [first, last] = trimmed(payload);
    // from_chars takes no leading plus, so one is skipped here. A minus after it is refused, or
    // "+-5" would be read as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first == last || *first == '-')
            return std::nullopt;
    }
    // from_chars also reads "inf", "nan" and their spellings; a sensor's
    // number has none of their letters.
    for (const char *c = first; c != last; ++c) {
        const bool allowed = (*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+'
            || *c == 'e' || *c == 'E';
        if (!allowed)
            return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text must be used up: "21.3.4" stops at the second point and is refused, as is
    // "1e999", which is too large for a double.
    if (result.ec != std::errc() || result.ptr != last || first == last)
        return std::nullopt;
    return withinBounds(value, quantity);
}

std::optional<Readings> parseState(QByteArrayView payload)
{
    const std::optional<QJsonObject> parsed = parseObject(payload);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;

    Readings readings;
    bool any = false;
    bool valid = true;
    const auto take = [&](QLatin1String key, Quantity quantity, std::optional<float> &into) {
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            return;
        any = true;
        // A number in quotes is text, as in the room file.
        if (!it->isDouble()) {
            valid = false;
            return;
        }
        into = withinBounds(it->toDouble(), quantity);
        if (!into)
            valid = false;
    };
    take(QLatin1String("co2"), Quantity::CO2, readings.co2);
    take(QLatin1String("temperature"), Quantity::Temperature, readings.temperature);
    take(QLatin1String("noise"), Quantity::Noise, readings.noise);
    const auto time = object.constFind(QLatin1String("time"));
    if (time != object.constEnd()) {
        readings.timeMs = parseTime(*time);
        if (!readings.timeMs)
            valid = false;
    }
    // One bad member drops the good ones too: {"co2": 415, "noise": 300} gives nothing, since 300
    // is over 194. A lone "time" leaves any false and is refused as well.
    if (!any || !valid)
        return std::nullopt;
    return readings;
}

std::optional<SensorStatus> parseStatus(QByteArrayView payload)
{
    if (payload.size() > maxPayloadSize)
        return std::nullopt;
    const auto [first, last] = trimmed(payload);
    const std::string_view text(first, std::size_t(last - first));
    // The comparison minds case, so "Online" gives nothing.
    if (text == "online")
        return SensorStatus::Online;
    if (text == "offline")
        return SensorStatus::Offline;
    return std::nullopt;
}

std::optional<int> parseFanPercent(QByteArrayView payload)
{
    if (payload.size() > maxPayloadSize)
        return std::nullopt;
    const auto [first, last] = trimmed(payload);
    int value = 0;
    // Asking for a digit first keeps out "-0", which from_chars would read as 0, and leaves only
    // the upper limit to test below.
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || value > 100)
        return std::nullopt;
    return value;
}

} // namespace LivePayload
