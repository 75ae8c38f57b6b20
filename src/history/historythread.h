#ifndef HISTORYTHREAD_H
#define HISTORYTHREAD_H

#include "historystore.h"

#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class HistoryWorker;
class QThread;

// A sample on its way from the recorder, its room told by the recorder's own
// key for it: the history's id may not be known yet when the sample is made.
struct KeyedSample
{
    qint64 key = 0;
    HistorySample sample;
};

// The history's store in a thread of its own, behind a request/result seam,
// so that nothing on the caller's thread (the window's, which ticks) waits
// for a database: each request is queued and returns at once, and what comes
// of it comes back as a queued signal. The store is opened, used and closed
// in that thread only, as QtSql wants of a connection, and its requests are
// done in the order they were made.
//
// The rooms are told by keys of the caller's choosing, which stay with a room
// through renames and are never reused; the thread keeps the list of rooms and
// their ids in the history, and says which id each key has.
class HistoryThread : public QObject
{
    Q_OBJECT

public:
    // Opens the store, in the history's thread. Null when it cannot, with the
    // reason in error; with retryMs set above 0 as well, the opening is tried
    // again that much later (another dashboard holds the place), and the
    // reason stands as the status meanwhile.
    using Opener = std::function<std::unique_ptr<HistoryStore>(QString *error, int *retryMs)>;
    // Runs in the history's thread with the store, or null while none is
    // open; what it returns then runs on the caller's thread.
    using Read = std::function<std::function<void()>(HistoryStore *store)>;

    // How long the stop waits for what was asked before, the last writes of
    // a server that is away included; each wait on a server has a shorter
    // bound of its own.
    static constexpr int stopWithinMs = 30000;

    // Starts the thread and the opening.
    explicit HistoryThread(Opener open, QObject *parent = nullptr);
    // Stops, as stop() does.
    ~HistoryThread() override;

    // A read-only history matches the rooms to those another dashboard
    // records, by name, again at every change of the list; it writes nothing.
    void setReadOnly(bool readOnly);

    // The rooms of the dashboard, in its order.
    void attachRooms(const QVector<qint64> &keys, const QStringList &names, qint64 now);
    void addRoom(qint64 key, int index, const QString &name, qint64 now);
    void renameRoom(qint64 key, const QString &name);
    void retireRoom(qint64 key, qint64 now);
    // One batch of raw samples, as HistoryStore::write takes it.
    void write(const QVector<KeyedSample> &batch, qint64 now);
    // An alarm of the room with that key, as HistoryStore::recordAlarm takes
    // it (its roomId is the history's, filled in there).
    void recordAlarm(qint64 key, const HistoryAlarm &alarm);

    // Asks for a read of the store: work runs in the history's thread, and
    // the function it returns on this object's thread, unless context has
    // gone by then. Reads are done in turn with the writes, so that one asked
    // after a batch was committed sees it.
    void read(QObject *context, Read work);

    // Ends the thread once what was asked before is done, and closes the
    // store there; waits for it at most stopWithinMs. Nothing is asked after.
    void stop();

signals:
    void opened();
    // The store could not be opened, for good; the message says why, in Spanish.
    void openFailed(const QString &message);
    // The history's ids of the rooms of those keys, -1 for a room it has none for.
    void roomIdsChanged(const QVector<qint64> &keys, const QVector<qint64> &ids);
    // A batch the store took, with the history's ids.
    void committed(const QVector<RoomSample> &samples);
    // An alarm the store took, with the history's id of its room.
    void alarmRecorded(const HistoryAlarm &alarm);
    // A write or a change of the rooms failed, and nothing more is written.
    void writeFailed(const QString &reason);
    // What the history is doing, in Spanish, for the status bar; empty when
    // there is no news.
    void statusChanged(const QString &status);
    // Another dashboard has written to the history.
    void historyChanged();
    // A server's writer: the samples held while it is away, and those dropped
    // since the start for want of room; told after every batch and every
    // change of its status.
    void backlogChanged(qint64 held, qint64 dropped);

private:
    // Queues a request for the history's thread.
    void ask(std::function<void(HistoryWorker &)> request);

    QThread *thread;
    HistoryWorker *worker;
    bool stopped = false;
};

#endif // HISTORYTHREAD_H
