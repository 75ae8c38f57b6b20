#ifndef SIGNALWATCHER_H
#define SIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns the system's requests to stop the program (SIGTERM and SIGINT; on
// Windows, Ctrl+C and Ctrl+Break in the console it runs in) into a signal on
// the event loop, so that the program can end there as it does when its
// window is closed. Without it those requests end the process on the spot,
// with nothing written and no goodbye to any server.
//
// A request answered once, a second one of the same kind ends the process at
// once, as without the watcher: a stop that hangs can still be forced. A
// SIGINT that the program was started to ignore (a shell's background job)
// stays ignored. One watcher at a time; a second one watches nothing.
//
// A service also takes SIGHUP, what `systemctl reload` sends, as a request to
// read its configuration again (never on Windows, which has none); a program
// that does not ask for it keeps the system's action, which ends it.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Reloads { Ignored, Watched };

    explicit SignalWatcher(QObject *parent = nullptr) : SignalWatcher(Reloads::Ignored, parent) { }
    explicit SignalWatcher(Reloads reloads, QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Whether the requests now come to this watcher.
    bool isWatching() const { return watching; }

signals:
    void stopRequested();
    // Only with Reloads::Watched; every SIGHUP since the last one is one reload.
    void reloadRequested();

private:
    void takeRequests();

    QSocketNotifier *notifier = nullptr;
    bool watching = false;
};

#endif // SIGNALWATCHER_H
