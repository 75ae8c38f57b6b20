#include "localclock_p.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <limits>

namespace RoomPrivate {

// QTime::currentTime() converts through the C library, which looks at
// /etc/localtime again on every call when TZ is unset, and a tick reads the
// clock once per room. The offset from UTC cannot change within a second of
// UTC, since the zone rules change it only at whole seconds; so a new rule or
// a new system zone is seen within that second.
QTime currentLocalTime()
{
    constexpr qint64 msPerSecond = 1000;
    constexpr qint64 msPerDay = 24 * 60 * 60 * msPerSecond;
    // Rooms are stepped on the GUI thread only.
    static qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static qint64 offsetMs = 0;

    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = utcMs / msPerSecond - (utcMs % msPerSecond < 0 ? 1 : 0);
    if (second != cachedSecond) {
        offsetMs = qint64(QDateTime::fromSecsSinceEpoch(second).offsetFromUtc()) * msPerSecond;
        cachedSecond = second;
    }
    qint64 msOfDay = (utcMs + offsetMs) % msPerDay;
    if (msOfDay < 0)
        msOfDay += msPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(msOfDay));
}

qint64 steadyMs()
{
    // Rooms are stepped on the GUI thread only.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace RoomPrivate
