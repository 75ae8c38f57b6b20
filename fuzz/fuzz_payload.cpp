// libFuzzer target for what the sensors send.
//
// Each input is read as every kind of payload, as a driver's claim and as a
// room name. Beyond what the sanitizers catch, the target traps when a reading
// it takes is not finite or lies outside its bounds, when a taken reading
// written out again does not read back as the same value, when a state's time
// lies outside the years 2000 to 2100, when the input as a state's "time"
// member (seconds or ISO 8601 text) gives such a time, when a claim it takes
// has a holder that could change a topic or does not read back as itself, or
// when a topic id holds a character outside a-z, 0-9, '_' and '-', begins or
// ends with '_', or changes when made again.

#include "driverclaim.h"
#include "payload.h"
#include "topicid.h"

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void checkReading(std::optional<float> reading, LivePayload::Quantity quantity)
{
    if (!reading)
        return;
    const LivePayload::Bounds bounds = LivePayload::boundsOf(quantity);
    check(std::isfinite(*reading));
    check(*reading >= float(bounds.lowest) && *reading <= float(bounds.highest));
}

void checkRoundTrip(std::optional<float> reading, LivePayload::Quantity quantity)
{
    if (!reading)
        return;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, double(*reading));
    check(written.ec == std::errc());
    const auto reread = LivePayload::parseReading(
        QByteArrayView(text, written.ptr - text), quantity);
    check(reread && *reread == *reading);
}

void checkTime(const std::optional<qint64> &timeMs)
{
    if (!timeMs)
        return;
    check(*timeMs >= 946684800000LL && *timeMs <= 4102444800000LL);
}

void checkClaim(QByteArrayView payload)
{
    const std::optional<DriverClaim> claim = DriverClaim::fromPayload(payload);
    if (!claim)
        return;
    check(DriverClaim::isValidHolder(claim->holder));
    check(!claim->holder.contains('/') && !claim->holder.contains('+') && !claim->holder.contains('#'));
    const std::optional<DriverClaim> again = DriverClaim::fromPayload(claim->toPayload());
    check(again && again->holder == claim->holder && again->sinceMs == claim->sinceMs);
    check(!claim->beats(*claim));
}

void checkTopicId(const QString &id)
{
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        check((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-');
    }
    check(!id.startsWith(QLatin1Char('_')) && !id.endsWith(QLatin1Char('_')));
    check(topicIdForName(id) == id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const auto quantity : {LivePayload::Quantity::CO2, LivePayload::Quantity::Temperature,
             LivePayload::Quantity::Noise}) {
        const std::optional<float> reading = LivePayload::parseReading(payload, quantity);
        checkReading(reading, quantity);
        checkRoundTrip(reading, quantity);
    }

    if (const auto state = LivePayload::parseState(payload)) {
        check(state->co2 || state->temperature || state->noise);
        checkReading(state->co2, LivePayload::Quantity::CO2);
        checkReading(state->temperature, LivePayload::Quantity::Temperature);
        checkReading(state->noise, LivePayload::Quantity::Noise);
        checkTime(state->timeMs);
    }
    // The input as the time of a state, raw (a number) and as a JSON text.
    const QByteArray asTime = QByteArray("{\"co2\": 1, \"time\": ") + payload.toByteArray() + '}';
    if (const auto timed = LivePayload::parseState(asTime))
        checkTime(timed->timeMs);
    QByteArray quoted = payload.toByteArray();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    if (const auto timed = LivePayload::parseState(QByteArray("{\"co2\": 1, \"time\": \"") + quoted + "\"}"))
        checkTime(timed->timeMs);
    checkClaim(payload);

    LivePayload::parseStatus(payload);
    if (const auto percent = LivePayload::parseFanPercent(payload))
        check(*percent >= 0 && *percent <= 100);

    checkTopicId(topicIdForName(QString::fromUtf8(payload)));
    return 0;
}
