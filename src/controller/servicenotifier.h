#ifndef CONTROLLER_SERVICENOTIFIER_H
#define CONTROLLER_SERVICENOTIFIER_H

#include <QElapsedTimer>
#include <QString>

#include <chrono>

// Tells the service manager how the controller is doing, through systemd's
// notification socket: ready once the broker and the history are up, alive
// from every tick, stopping on the way out. Started any other way, or built
// without libsystemd, it tells nobody and costs nothing.
class ServiceNotifier
{
public:
    ServiceNotifier();

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool isSupervised() const { return supervised; }
    // Half the watchdog's timeout, or zero when no watchdog is asked for.
    std::chrono::milliseconds watchdogInterval() const { return watchdogEvery; }

    void ready();
    void stopping();
    // One line for `systemctl status`.
    void status(const QString &text);
    // Called from every tick: a tick that stops coming stops the pings, and
    // the service manager restarts the controller.
    void alive();

private:
    bool notify(const QByteArray &state);

    bool supervised = false;
    std::chrono::milliseconds watchdogEvery {0};
    QElapsedTimer sinceLastPing;
};

#endif // CONTROLLER_SERVICENOTIFIER_H
