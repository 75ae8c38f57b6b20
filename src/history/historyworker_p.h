#ifndef HISTORYWORKER_P_H
#define HISTORYWORKER_P_H

// Internal: not part of the history's interface. The side of HistoryThread
// that lives in the history's thread and owns the store.

#include "historythread.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

// It tells what comes of each request through the signals of the
// HistoryThread it serves, emitted on that object's own thread in the order
// they were told, the answers to reads among them.
class HistoryWorker : public QObject
{
    Q_OBJECT

public:
    HistoryWorker(HistoryThread &front, HistoryThread::Opener open);
    ~HistoryWorker() override;

    HistoryStore *store() const { return history.get(); }

    // Each runs in the history's thread, queued by HistoryThread.
    void open();
    void setReadOnly(bool on) { readOnly = on; }
    void attachRooms(const QVector<qint64> &keys, const QStringList &names, qint64 now);
    void addRoom(qint64 key, int index, const QString &name, qint64 now);
    void renameRoom(qint64 key, const QString &name);
    void retireRoom(qint64 key, qint64 now);
    void write(const QVector<KeyedSample> &batch, qint64 now);
    void recordAlarm(qint64 key, HistoryAlarm alarm);
    // Closes the store, here where it was opened.
    void finish();
    // Runs news on the front's thread, after what was told before.
    void tell(std::function<void(HistoryThread &)> news);
    // A server's backlog, after what changes it.
    void tellBacklog();

private:
    struct Room
    {
        qint64 key;
        QString name;
    };

    // A reader of a file another program writes: whether it wrote since last
    // asked, and if so the rooms it may have made and the news for the charts.
    void lookForNews();
    // Gives each room its id, as the store matches them; false, with the
    // store's reason, if it could not.
    bool attach(const QVector<qint64> &keys, const QStringList &names, qint64 now);
    // The keys and names of the rooms, in their order.
    std::pair<QVector<qint64>, QStringList> listed() const;
    // Gives every room of the list its id; stops recording if it could not.
    bool attachAll(qint64 now);
    // The same, held while another program has the file, for a writer.
    void attachListed(qint64 now);
    // Says that what the lock held back has been written.
    void tellFreeAgain(qsizetype heldSamples);
    bool fail(const QString &reason);
    // Whether the store's last failure passes by itself (another program's
    // lock on the file), so that what it turned away can be tried again.
    bool lastFailurePasses() const;
    // A write that failed only because another program holds the file: its
    // samples are held for the next, up to a bound; false past it.
    bool holdWhileBusy(const QVector<KeyedSample> &samples);
    // A change of the rooms or an alarm, made now, or after those a lock
    // holds, in the order they came. Each returns whether the store took it.
    void change(std::function<bool()> apply);
    // Makes the held changes, oldest first: true once none is left; false
    // while the lock stays, or once recording has stopped.
    bool makeHeldChanges();
    int indexOf(qint64 key) const;

    HistoryThread &front;
    HistoryThread::Opener opener;
    std::unique_ptr<HistoryStore> history;
    // How often a reader of a file looks for what its writer committed; an
    // SQLite file tells nobody, unlike a server.
    static constexpr int followWriterMs = 2000;

    QTimer retryOpen{this};
    QTimer followWriter{this};
    bool retried = false;
    bool readOnly = false;
    bool failed = false;
    qint64 lastNow = 0;
    // The samples of writes another program's lock turned away, oldest first,
    // written before the next batch's. About an hour and a half of a
    // thousand rooms at one sample each per 10 s.
    static constexpr qsizetype busyHoldLimit = 500000;
    // By key, not by the history's id: a room whose making is held has none yet.
    QVector<KeyedSample> heldWhileBusy;
    // Far more than the rooms of a building change, or raise alarms, in that time.
    static constexpr qsizetype busyChangeLimit = 100000;
    QVector<std::function<bool()>> heldChanges;
    // The dashboard's rooms in its order, kept while no store is open as well,
    // so that one opened later is given them.
    QVector<Room> rooms;
    // The history's id of each key, retired rooms' included: their last
    // samples come with the batch after their retirement.
    QHash<qint64, qint64> ids;
};

#endif // HISTORYWORKER_P_H
