#ifndef LIVE_DRIVERCLAIM_H
#define LIVE_DRIVERCLAIM_H

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The claim of the dashboard that drives the fans, as retained on
// PREFIX/_dashboard/driver: who holds it and since when it drives. Read
// without any network, so that whatever a client publishes there is judged
// by one plain function.
struct DriverClaim
{
    // The holder's MQTT client id: 1 to 64 of A-Z, a-z, 0-9, '-', '_', '.'.
    QByteArray holder;
    // When the holder began to drive, in milliseconds since the epoch.
    qint64 sinceMs = 0;

    // {"holder":"…","since":…}
    QByteArray toPayload() const;
    // Anything but such an object with a valid holder and a time between the
    // years 2000 and 2100 is no claim; an empty payload is a claim withdrawn.
    static std::optional<DriverClaim> fromPayload(QByteArrayView payload);

    // Which of two claims keeps the fans: the one that drove first, and of
    // two that began in the same millisecond the one whose id has the lower
    // SHA-256, a draw that no choice of id can win on purpose more often than
    // chance (unlike the ids' own order, which "0" undercuts). Both
    // dashboards judge the same two claims alike, so they agree.
    bool beats(const DriverClaim &other) const;

    static bool isValidHolder(QByteArrayView id);
};

#endif // LIVE_DRIVERCLAIM_H
