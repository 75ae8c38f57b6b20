/*
 * Sends state lines to systemd, all through notify(), which does nothing unless libsystemd was
 * built in and NOTIFY_SOCKET was set at construction. The constructor also works out the ping
 * interval that alive() uses to thin out frequent ticks.
 */
#include "servicenotifier.h"

#include <QtGlobal>

#include <algorithm>

#ifdef CLIMATE_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

ServiceNotifier::ServiceNotifier()
{
#ifdef CLIMATE_HAVE_SYSTEMD
    supervised = qEnvironmentVariableIsSet("NOTIFY_SOCKET");
    // The timeout comes in microseconds; dividing by 2000 halves it and gives milliseconds, so
    // 30000000 becomes 15000. The minimum of 1 keeps a tiny timeout from reading as no watchdog.
    uint64_t usec = 0;
    // Only a watchdog meant for this process: WATCHDOG_PID, when set, names it.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdogEvery = std::chrono::milliseconds(std::max<uint64_t>(usec / 2000, 1));
#endif
}

void ServiceNotifier::ready()
{
    notify("READY=1");
}

void ServiceNotifier::stopping()
{
    notify("STOPPING=1");
}

void ServiceNotifier::status(const QString &text)
{
    // One line: a new line would start another assignment.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    notify("STATUS=" + line.toUtf8());
}

void ServiceNotifier::alive()
{
    if (watchdogEvery.count() == 0)
        return;
    // The first call pings at once, as the timer is not valid yet.
    if (sinceLastPing.isValid() && sinceLastPing.elapsed() < watchdogEvery.count())
        return;
    sinceLastPing.start();
    notify("WATCHDOG=1");
}

bool ServiceNotifier::notify(const QByteArray &state)
{
#ifdef CLIMATE_HAVE_SYSTEMD
    if (!supervised)
        return false;
    return sd_notify(0, state.constData()) > 0;
#else
    Q_UNUSED(state);
    return false;
#endif
}
