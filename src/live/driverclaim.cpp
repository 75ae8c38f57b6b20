/*
 * Turns a claim, a holder's id and the instant it dates from, into compact JSON and back, and
 * ranks two claims against each other. Reading checks the field types, then the id, then the
 * instant, and yields no claim at the first that fails. Ranking uses nothing but the two claims,
 * so whoever compares the same pair finds the same winner.
 */
#include "driverclaim.h"

#include "payload.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

constexpr int maxPayloadSize = 512;
constexpr int maxHolderSize = 64;

QByteArray holderHash(const QByteArray &holder)
{
    return QCryptographicHash::hash(holder, QCryptographicHash::Sha256);
}

} // namespace

bool DriverClaim::isValidHolder(QByteArrayView id)
{
    // An id of 64 bytes still passes, one of 65 does not.
    if (id.isEmpty() || id.size() > maxHolderSize)
        return false;
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

QByteArray DriverClaim::toPayload() const
{
    QJsonObject object;
    object.insert(QLatin1String("holder"), QString::fromLatin1(holder));
    // A double holds every millisecond of the years allowed exactly.
    object.insert(QLatin1String("since"), double(sinceMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DriverClaim> DriverClaim::fromPayload(QByteArrayView payload)
{
    const std::optional<QJsonObject> object = LivePayload::parseObject(payload, maxPayloadSize);
    if (!object)
        return std::nullopt;
    const QJsonValue holder = object->value(QLatin1String("holder"));
    const QJsonValue since = object->value(QLatin1String("since"));
    if (!holder.isString() || !since.isDouble())
        return std::nullopt;
    const QByteArray id = holder.toString().toLatin1();
    // toLatin1 turns what it cannot hold into '?', which isValidHolder refuses.
    if (!isValidHolder(id))
        return std::nullopt;
    const double ms = since.toDouble();
    const std::optional<qint64> sinceMs = LivePayload::instantWithinYears(ms);
    // Only whole milliseconds pass: with a fraction such as .5, floor differs from the value.
    if (!sinceMs || std::floor(ms) != ms)
        return std::nullopt;
    return DriverClaim {id, *sinceMs};
}

bool DriverClaim::beats(const DriverClaim &other) const
{
    // The earlier claim wins: 1000 beats 2000.
    if (sinceMs != other.sinceMs)
        return sinceMs < other.sinceMs;
    // Equal instants are settled by the digests' byte order; being strict, it lets no claim beat
    // itself.
    return holderHash(holder) < holderHash(other.holder);
}
