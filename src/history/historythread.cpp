/*
 * Keeps the history's store on a thread of its own: HistoryThread queues closures for
 * HistoryWorker, which owns the store, the room list and the key-to-id table, and posts what comes
 * of them back as signals of the front object. Opening comes first, and rooms listed before it
 * succeeds are attached once it does. Room changes and alarms go through change(), samples through
 * write(); what a passing lock turns away is held and tried again with the next batch, changes
 * before samples. Another failure sets failed, after which requests no longer reach the store,
 * though reads still do. stop() queues the closing behind what was asked before.
 */
#include "historythread.h"

#include "counttext.h"
#include "historyworker_p.h"
#include "postgresstatus.h"
#include "postgreshistorystore.h"
#include "sqlitehistorystore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <utility>

// Runs on the creating thread, before the move to the history's thread, so the opener is only
// stored here and first called in open().
HistoryWorker::HistoryWorker(HistoryThread &serving, HistoryThread::Opener open)
    : front(serving)
    , opener(std::move(open))
{
    // Single shot, because open() starts it anew with whatever delay the opener gives each time it
    // asks for another try.
    retryOpen.setSingleShot(true);
    connect(&retryOpen, &QTimer::timeout, this, &HistoryWorker::open);
    connect(&followWriter, &QTimer::timeout, this, &HistoryWorker::lookForNews);
}

// Polled while a file is open read-only. Tells of news only when the file reports a change from
// elsewhere, and first matches the rooms again if one still lacks an id.
void HistoryWorker::lookForNews()
{
    auto *file = dynamic_cast<SqliteHistoryStore *>(history.get());
    if (!file || failed || !file->changedElsewhere())
        return;
    // The writer may have made rooms this reader had no history for yet.
    if (std::any_of(rooms.cbegin(), rooms.cend(), [this](const Room &r) { return ids.value(r.key, -1) < 0; }))
        attachAll(lastNow);
    tell([](HistoryThread &f) { emit f.historyChanged(); });
}

HistoryWorker::~HistoryWorker() = default;

// Ends in one of three ways: a store, a later try when the opener sets retryMs above 0, or failed
// for good. While a retry is pending failed stays false, so room requests still update the list
// that is attached at the end.
void HistoryWorker::open()
{
    QString error;
    int retryMs = 0;
    history = opener ? opener(&error, &retryMs) : nullptr;
    if (!history) {
        if (retryMs > 0) {
            retried = true;
            tell([error](HistoryThread &f) { emit f.statusChanged(error); });
            retryOpen.start(retryMs);
        } else {
            failed = true;
            tell([error](HistoryThread &f) { emit f.openFailed(error); });
        }
        return;
    }
    if (auto *server = dynamic_cast<PostgresHistoryStore *>(history.get())) {
        connect(server, &PostgresHistoryStore::statusChanged, this,
            [this](const QString &status) {
                tell([status](HistoryThread &f) { emit f.statusChanged(status); });
                tellBacklog();
            });
        connect(server, &PostgresHistoryStore::historyChanged, this, [this] {
            // The writer may have made rooms this reader had no history for yet.
            if (readOnly && !failed && std::any_of(rooms.cbegin(), rooms.cend(),
                                           [this](const Room &r) { return ids.value(r.key, -1) < 0; }))
                attachAll(lastNow);
            tell([](HistoryThread &f) { emit f.historyChanged(); });
        });
        // The news of a wait for the place, if any, is over.
        tell([status = server->status()](HistoryThread &f) { emit f.statusChanged(status); });
    } else {
        // Clears the reason shown while the opening was being retried; without a retry there is
        // nothing to clear.
        if (retried)
            tell([](HistoryThread &f) { emit f.statusChanged(QString()); });
        if (auto *file = dynamic_cast<SqliteHistoryStore *>(history.get()); file && file->isReadOnly())
            followWriter.start(followWriterMs);
    }
    tell([](HistoryThread &f) { emit f.opened(); });
    // Rooms asked for while no store was open are only in the list so far; they get their ids now,
    // at the time of the last request that gave one.
    if (!rooms.isEmpty())
        attachListed(lastNow);
}

// Runs in the history's thread, so the store is also closed there. Losses are printed, since the
// front's thread is blocked in stop() and takes no queued signals meanwhile. Both held lists fill
// only with a store open, so history is not null where its error is read.
void HistoryWorker::finish()
{
    // Timers must be stopped in the thread they run in, and a retry firing later would open a
    // store again.
    retryOpen.stop();
    followWriter.stop();
    // The stop's last write was tried, within the file's busy timeout.
    if (!heldWhileBusy.isEmpty()) {
        std::fprintf(stderr, "%s\n",
            qPrintable(PostgresStatus::lostAtStop(history->errorString(), int(heldWhileBusy.size()))));
    }
    if (!heldChanges.isEmpty()) {
        std::fprintf(stderr, "%s\n",
            qPrintable(countText("HistoryStore",
                "Historial: al cerrar, %1; se pierde %n cambio de sala o alarma en espera.",
                "Historial: al cerrar, %1; se pierden %n cambios de salas y alarmas en espera.",
                heldChanges.size())
                    .arg(history->errorString())));
    }
    history.reset();
}

// The closure runs later on the front's thread, so news must carry copies of what it tells, not
// references to the worker's state. News arrives in the order it was told.
void HistoryWorker::tell(std::function<void(HistoryThread &)> news)
{
    QMetaObject::invokeMethod(
        &front, [f = &front, news = std::move(news)] { news(*f); }, Qt::QueuedConnection);
}

// Gives false so that a caller can return it in place of its own result.
bool HistoryWorker::fail(const QString &reason)
{
    failed = true;
    tell([reason](HistoryThread &f) { emit f.writeFailed(reason); });
    return false;
}

int HistoryWorker::indexOf(qint64 key) const
{
    for (int i = 0; i < rooms.size(); ++i) {
        if (rooms.at(i).key == key)
            return i;
    }
    return -1;
}

bool HistoryWorker::attach(const QVector<qint64> &keys, const QStringList &names, qint64 now)
{
    const QVector<qint64> attached = history->attachRooms(names, now);
    // An empty result means failure, unless no names were given: then both sizes are 0 and the
    // attach succeeds.
    if (attached.size() != names.size())
        return false;
    for (int i = 0; i < keys.size(); ++i)
        ids.insert(keys.at(i), attached.at(i));
    tell([keys, attached](HistoryThread &f) { emit f.roomIdsChanged(keys, attached); });
    return true;
}

std::pair<QVector<qint64>, QStringList> HistoryWorker::listed() const
{
    QVector<qint64> keys;
    QStringList names;
    keys.reserve(rooms.size());
    names.reserve(rooms.size());
    for (const Room &r : std::as_const(rooms)) {
        keys.append(r.key);
        names.append(r.name);
    }
    return {keys, names};
}

// Used for read-only histories, outside change(): a failure here is final at once, even one that
// would pass.
bool HistoryWorker::attachAll(qint64 now)
{
    const auto [keys, names] = listed();
    return attach(keys, names, now) || fail(history->errorString());
}

void HistoryWorker::attachListed(qint64 now)
{
    if (readOnly) {
        attachAll(now);
        return;
    }
    // The list is copied when the change is asked for, not when it runs. If a held attach read the
    // live list, a room added meanwhile would be attached by it and then added again by its own
    // held change.
    change([this, list = listed(), now] { return attach(list.first, list.second, now); });
}

void HistoryWorker::attachRooms(const QVector<qint64> &keys, const QStringList &names, qint64 now)
{
    lastNow = now;
    rooms.clear();
    for (int i = 0; i < keys.size() && i < names.size(); ++i)
        rooms.append({keys.at(i), names.at(i)});
    if (history && !failed)
        attachListed(now);
}

void HistoryWorker::addRoom(qint64 key, int index, const QString &name, qint64 now)
{
    lastNow = now;
    // The list is updated before the store is looked at, so that a later open() finds the room. An
    // index out of range goes to the nearest end: 9 in a list of 3 becomes 3.
    rooms.insert(std::clamp(index, 0, int(rooms.size())), {key, name});
    if (!history || failed)
        return;
    // Names are matched by their order among equals, so one insertion can shift the others: a
    // second "Sala" placed before the first takes over its id. Hence the whole list again.
    if (readOnly) {
        attachAll(now);
        return;
    }
    change([this, key, name, now] {
        const qint64 id = history->addRoom(name, now);
        if (id < 0)
            return false;
        ids.insert(key, id);
        tell([key, id](HistoryThread &f) { emit f.roomIdsChanged({key}, {id}); });
        return true;
    });
}

void HistoryWorker::renameRoom(qint64 key, const QString &name)
{
    const int index = indexOf(key);
    if (index < 0)
        return;
    rooms[index].name = name;
    if (!history || failed)
        return;
    if (readOnly) {
        attachAll(lastNow);
        return;
    }
    change([this, key, name] {
        // Looked up when the change runs, since an addRoom held ahead of it may only then have set
        // the id. With no id there is nothing to rename, and true keeps the queue moving.
        const qint64 id = ids.value(key, -1);
        return id < 0 || history->renameRoom(id, name);
    });
}

void HistoryWorker::retireRoom(qint64 key, qint64 now)
{
    lastNow = now;
    const int index = indexOf(key);
    if (index < 0)
        return;
    // Only the list forgets the room. Its entry in ids stays, so samples of it still held or still
    // to come find their id.
    rooms.remove(index);
    if (!history || failed)
        return;
    if (readOnly) {
        attachAll(now);
        return;
    }
    change([this, key, now] {
        const qint64 id = ids.value(key, -1);
        return id < 0 || history->retireRoom(id, now);
    });
}

void HistoryWorker::write(const QVector<KeyedSample> &batch, qint64 now)
{
    lastNow = now;
    // A batch that comes before the store is open is not kept.
    if (!history || failed || readOnly)
        return;
    // What a lock turned away before goes first, in its order: the changes
    // of the rooms, then the samples.
    const bool heldBack = !heldWhileBusy.isEmpty() || !heldChanges.isEmpty();
    QVector<KeyedSample> keyed = std::exchange(heldWhileBusy, {});
    // Counts the older samples alone, for the message: with 3 held and 2 new, keyed has 5 and the
    // news says 3. If the lock persists, all 5 are held again.
    const qsizetype held = keyed.size();
    keyed += batch;
    // Must precede the id lookup below: a held addRoom gives its room an id, and samples without
    // one are left out. It may have called fail() itself, hence the check of failed before holding
    // or failing again.
    if (!makeHeldChanges()) {
        if (!failed && !holdWhileBusy(keyed))
            fail(history->errorString());
        return;
    }
    QVector<RoomSample> samples;
    samples.reserve(keyed.size());
    for (const KeyedSample &entry : std::as_const(keyed)) {
        const qint64 id = ids.value(entry.key, -1);
        if (id >= 0)
            samples.append({id, entry.sample});
    }
    if (samples.isEmpty()) {
        // An interval with nothing to write still tells of a file gone.
        if (!history->stillInPlace())
            fail(history->errorString());
        else if (heldBack)
            tellFreeAgain(held);
        return;
    }
    if (!history->write(samples, now)) {
        // Holds the keyed samples rather than the resolved ones, so their ids are looked up afresh
        // at the next try.
        if (!holdWhileBusy(keyed))
            fail(history->errorString());
        return;
    }
    tell([samples](HistoryThread &f) { emit f.committed(samples); });
    if (heldBack)
        tellFreeAgain(held);
    tellBacklog();
}

// held is 0 when only room changes or alarms were waiting, and the message then gives no number.
void HistoryWorker::tellFreeAgain(qsizetype held)
{
    tell([held](HistoryThread &f) {
        emit f.statusChanged(held > 0
                ? countText("HistoryStore",
                    "Historial: el archivo vuelve a estar libre; %n muestra en espera escrita",
                    "Historial: el archivo vuelve a estar libre; %n muestras en espera escritas",
                    held)
                : QCoreApplication::translate("HistoryStore", "Historial: el archivo vuelve a estar libre"));
    });
}

bool HistoryWorker::lastFailurePasses() const
{
    // Only a failure the store says passes by itself (another program's lock
    // on a file); the transaction it turned away was rolled back whole, so
    // the same samples and changes are made once later.
    const auto *sql = dynamic_cast<const SqlHistoryStore *>(history.get());
    // A store that is not an SqlHistoryStore gives a null cast, and its failures count as final.
    return sql && sql->lastFailurePasses();
}

bool HistoryWorker::holdWhileBusy(const QVector<KeyedSample> &samples)
{
    if (!lastFailurePasses() || samples.size() > busyHoldLimit)
        return false;
    // Replaces the held samples instead of adding to them: write() has already put the older ones
    // in front of the new.
    heldWhileBusy = samples;
    tellBacklog();
    // Only changes are waiting, and change() has told of those already.
    if (samples.isEmpty())
        return true;
    tell([reason = history->errorString(), held = samples.size()](HistoryThread &f) {
        emit f.statusChanged(countText("HistoryStore",
            "Historial: %1; %n muestra en espera, se escribe en cuanto quede libre",
            "Historial: %1; %n muestras en espera, se escriben en cuanto quede libre", held)
                                 .arg(reason));
    });
    return true;
}

// apply gives false only when the store failed; a change with nothing to do gives true. It may run
// several times, so it must have no effect when it fails.
void HistoryWorker::change(std::function<bool()> apply)
{
    // Behind those held, in their order, at the next interval.
    if (!heldChanges.isEmpty()) {
        // Nothing is tried here, so the error is the one left by the store's last operation.
        if (heldChanges.size() >= busyChangeLimit)
            fail(history->errorString());
        else
            heldChanges.append(std::move(apply));
        return;
    }
    if (apply())
        return;
    if (!lastFailurePasses()) {
        fail(history->errorString());
        return;
    }
    heldChanges.append(std::move(apply));
    tell([reason = history->errorString()](HistoryThread &f) {
        emit f.statusChanged(QCoreApplication::translate("HistoryStore",
            "Historial: %1; los cambios de las salas y las alarmas se escriben en cuanto quede libre")
                                 .arg(reason));
    });
}

bool HistoryWorker::makeHeldChanges()
{
    for (qsizetype made = 0; made < heldChanges.size(); ++made) {
        if (!heldChanges.at(made)()) {
            // Drops those made and keeps the one that failed in front: of 5 held, if the third
            // fails, made is 2 and 3 remain. None is made twice or overtaken.
            heldChanges.remove(0, made);
            if (!lastFailurePasses())
                fail(history->errorString());
            return false;
        }
    }
    heldChanges.clear();
    return true;
}

// A server's store counts its own backlog and losses; for other stores the samples held here are
// the backlog, and none are told as dropped.
void HistoryWorker::tellBacklog()
{
    if (const auto *server = dynamic_cast<const PostgresHistoryStore *>(history.get())) {
        tell([held = qint64(server->backlogSize()), dropped = server->droppedSamples()](
                 HistoryThread &f) { emit f.backlogChanged(held, dropped); });
    } else {
        tell([held = qint64(heldWhileBusy.size())](HistoryThread &f) { emit f.backlogChanged(held, 0); });
    }
}

void HistoryWorker::recordAlarm(qint64 key, HistoryAlarm alarm)
{
    if (!history || failed || readOnly)
        return;
    // Mutable, because the room's id is filled into the closure's own copy of the alarm at each
    // run. An alarm whose room has no id is passed over.
    change([this, key, alarm]() mutable {
        alarm.roomId = ids.value(key, -1);
        if (alarm.roomId < 0)
            return true;
        if (!history->recordAlarm(alarm))
            return false;
        tell([alarm](HistoryThread &f) { emit f.alarmRecorded(alarm); });
        return true;
    });
}

// Neither object gets a parent: moveToThread refuses one that has a parent, and a child thread
// would be deleted with this object even while still running.
HistoryThread::HistoryThread(Opener open, QObject *parent)
    : QObject(parent)
    , thread(new QThread)
    , worker(new HistoryWorker(*this, std::move(open)))
{
    thread->setObjectName(QStringLiteral("climate-history"));
    worker->moveToThread(thread);
    thread->start();
    // Queued ahead of what callers can ask, so the first opening has been tried before their first
    // request runs.
    QMetaObject::invokeMethod(worker, &HistoryWorker::open, Qt::QueuedConnection);
}

HistoryThread::~HistoryThread()
{
    stop();
}

// Requests run later on the other thread, so they capture by value. After stop() they are dropped
// silently, and a read then gets no answer.
void HistoryThread::ask(std::function<void(HistoryWorker &)> request)
{
    if (stopped)
        return;
    QMetaObject::invokeMethod(
        worker, [w = worker, request = std::move(request)] { request(*w); }, Qt::QueuedConnection);
}

void HistoryThread::setReadOnly(bool readOnly)
{
    ask([readOnly](HistoryWorker &w) { w.setReadOnly(readOnly); });
}

void HistoryThread::attachRooms(const QVector<qint64> &keys, const QStringList &names, qint64 now)
{
    ask([keys, names, now](HistoryWorker &w) { w.attachRooms(keys, names, now); });
}

void HistoryThread::addRoom(qint64 key, int index, const QString &name, qint64 now)
{
    ask([key, index, name, now](HistoryWorker &w) { w.addRoom(key, index, name, now); });
}

void HistoryThread::renameRoom(qint64 key, const QString &name)
{
    ask([key, name](HistoryWorker &w) { w.renameRoom(key, name); });
}

void HistoryThread::retireRoom(qint64 key, qint64 now)
{
    ask([key, now](HistoryWorker &w) { w.retireRoom(key, now); });
}

void HistoryThread::write(const QVector<KeyedSample> &batch, qint64 now)
{
    ask([batch, now](HistoryWorker &w) { w.write(batch, now); });
}

void HistoryThread::recordAlarm(qint64 key, const HistoryAlarm &alarm)
{
    ask([key, alarm](HistoryWorker &w) { w.recordAlarm(key, alarm); });
}

void HistoryThread::read(QObject *context, Read work)
{
    // The answer goes to this object, which outlives the thread (the stop
    // waits for it), and is handed on only if the asker is still there, which
    // only this object's own thread can tell.
    QPointer<QObject> asker(context);
    ask([work = std::move(work), asker](HistoryWorker &w) {
        // Runs even with no store open or after a failure, so work must cope with null. It may
        // return an empty function when there is nothing to hand back.
        std::function<void()> answer = work(w.store());
        w.tell([answer = std::move(answer), asker](HistoryThread &) {
            if (asker && answer)
                answer();
        });
    });
}

void HistoryThread::stop()
{
    if (stopped)
        return;
    // Queued before stopped is set, since ask() refuses afterwards. quit() is called from within
    // the last request, so the event loop ends only after the earlier ones are done.
    ask([](HistoryWorker &w) {
        w.finish();
        QThread::currentThread()->quit();
    });
    stopped = true;
    // Once the wait succeeds the thread has ended, and the worker can be deleted from here. On a
    // timeout both are left undeleted, as destroying a running QThread aborts the program.
    if (thread->wait(QDeadlineTimer(stopWithinMs))) {
        delete worker;
        delete thread;
        return;
    }
    // A wait that its own bounds should have ended long before: the thread
    // is left to finish, or to end with the process, rather than the program
    // being held.
    std::fprintf(stderr, "%s\n",
        qPrintable(tr("Historial: no terminó de escribir en %1 s; lo que quedaba por escribir puede "
                      "perderse.")
                .arg(stopWithinMs / 1000)));
}
