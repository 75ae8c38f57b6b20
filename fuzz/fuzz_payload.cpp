// libFuzzer target for what the sensors send.
//
// Each input is read as every kind of payload and as a room name. Beyond what
// the sanitizers catch, the target traps when a reading it takes is not finite
// or lies outside its bounds, when a taken reading written out again does not
// read back as the same value, or when a topic id holds a character outside
// a-z, 0-9, '_' and '-', begins or ends with '_', or changes when made again.

#include "payload.h"
#include "topicid.h"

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
    }

    LivePayload::parseStatus(payload);
    if (const auto percent = LivePayload::parseFanPercent(payload))
        check(*percent >= 0 && *percent <= 100);

    checkTopicId(topicIdForName(QString::fromUtf8(payload)));
    return 0;
}
