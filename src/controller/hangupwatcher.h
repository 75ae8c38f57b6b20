#ifndef CONTROLLER_HANGUPWATCHER_H
#define CONTROLLER_HANGUPWATCHER_H

#include <QObject>

class QSocketNotifier;

// SIGHUP, what `systemctl reload` sends, as a signal on the event loop,
// through a self-pipe. Where there is no SIGHUP (Windows) it never fires.
// One watcher at a time; a second one watches nothing.
class HangupWatcher : public QObject
{
    Q_OBJECT

public:
    explicit HangupWatcher(QObject *parent = nullptr);
    ~HangupWatcher() override;

    bool isWatching() const { return watching; }

signals:
    void hangup();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
    bool watching = false;
};

#endif // CONTROLLER_HANGUPWATCHER_H
