#ifndef LIVE_PAYLOAD_H
#define LIVE_PAYLOAD_H

#include <QByteArrayView>
#include <QJsonObject>
#include <QtGlobal>

#include <optional>

// What the sensors publish, read without any network: a reading is a finite
// number within what the quantity can physically be; anything else is refused.
namespace LivePayload {

enum class Quantity { CO2, Temperature, Noise };

// Inclusive bounds of a reading a sensor may report.
struct Bounds
{
    double lowest;
    double highest;
};
Bounds boundsOf(Quantity quantity);

// Longer payloads are refused unread: no sensor sends that much for a reading.
constexpr int maxPayloadSize = 4096;

// A plain decimal number ("415", "-3.5", "21.30", "4.2e2"), surrounded at
// most by ASCII white space; no hex, no "nan" or "inf", no quotes.
std::optional<float> parseReading(QByteArrayView payload, Quantity quantity);

// Several readings in one JSON object: any of "co2", "temperature", "noise".
struct Readings
{
    std::optional<float> co2;
    std::optional<float> temperature;
    std::optional<float> noise;
    // When the sensor says it measured them, in milliseconds since the epoch.
    std::optional<qint64> timeMs;
};
// The object must hold at least one of the three and each one it holds must be
// a JSON number that parseReading would take; otherwise nothing is taken.
// A "time" member, when there is one, must be seconds since the epoch (a JSON
// number, fractions allowed) or an ISO 8601 text with its offset from UTC
// ("2026-12-21T10:32:05Z", "2026-12-21T11:32:05.250+01:00"), between the
// years 2000 and 2100; a local time without an offset says no instant.
std::optional<Readings> parseState(QByteArrayView payload);

// A JSON object of at most maxSize bytes, or nothing.
std::optional<QJsonObject> parseObject(QByteArrayView payload, qsizetype maxSize = maxPayloadSize);
// Milliseconds since the epoch, if they lie between the years 2000 and 2100:
// a clock outside them was never set.
std::optional<qint64> instantWithinYears(double ms);

enum class SensorStatus { Online, Offline };
// "online" or "offline", exactly, as a last will carries it.
std::optional<SensorStatus> parseStatus(QByteArrayView payload);

// The fan commands a driving dashboard publishes: a whole number 0..100.
std::optional<int> parseFanPercent(QByteArrayView payload);

} // namespace LivePayload

#endif // LIVE_PAYLOAD_H
