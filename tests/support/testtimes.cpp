/*
 * Gives tests fixed UTC instants and, on Unix, a local time zone that lasts as long as its
 * LocalZone; TZ belongs to the whole process.
 */
#include "testtimes.h"

#include <QString>
#include <QTimeZone>

#include <ctime>

namespace TestSupport {

QDateTime utc(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    // Changes the zone but keeps the clock reading, so text without a "Z" is not shifted from
    // local time.
    time.setTimeSpec(Qt::UTC);
    return time;
}

namespace {

// Whether local time now follows the zone, in winter and in summer.
bool localTimeFollows(const QTimeZone &zone)
{
    for (const QDate day : {QDate(2026, 1, 15), QDate(2026, 7, 15)}) {
        const QDateTime noon(day, QTime(12, 0));
        if (noon.offsetFromUtc() != zone.offsetFromUtc(noon))
            return false;
    }
    return true;
}

} // namespace

LocalZone::LocalZone(const QByteArray &name)
    : before(qgetenv("TZ"))
    , hadBefore(qEnvironmentVariableIsSet("TZ"))
{
#if defined(Q_OS_UNIX)
    const QTimeZone zone(name);
    if (!zone.isValid())
        return;
    qputenv("TZ", name);
    tzset();
    set = localTimeFollows(zone);
#else
    Q_UNUSED(name);
#endif
}

LocalZone::~LocalZone()
{
#if defined(Q_OS_UNIX)
    // An empty TZ differs from an unset one, hence the separate flag.
    if (hadBefore)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    tzset();
#endif
}

} // namespace TestSupport
