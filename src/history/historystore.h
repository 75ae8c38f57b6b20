#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include "historytypes.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// How long each level of the history is kept, in seconds; 0 keeps it for ever.
struct HistoryRetention
{
    qint64 raw = 2 * 86400;
    qint64 fiveMinutes = 90 * 86400;
    qint64 hourly = 0;

    qint64 of(HistoryResolution resolution) const;
};

// Where the recorded history lives. The dashboard and its charts know only
// this interface; each database has an implementation of its own. Times are
// UTC seconds since the epoch. An operation that fails returns false, -1 or an
// empty list and leaves the reason, in Spanish, in errorString().
class HistoryStore
{
public:
    virtual ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    virtual QString errorString() const = 0;

    // Room identity. attachRooms gives each name of the dashboard's list the
    // id of the room it had before: the k-th name equal to N gets the k-th
    // room named N that is not retired, in order of id; the names left over
    // get new rooms. The result is index-aligned with names, or empty on failure.
    virtual QVector<qint64> attachRooms(const QStringList &names, qint64 now) = 0;
    virtual qint64 addRoom(const QString &name, qint64 now) = 0;
    // A rename keeps the id and so the whole history of the room.
    virtual bool renameRoom(qint64 id, const QString &name) = 0;
    // A retired room keeps its samples until they expire, and is then forgotten.
    virtual bool retireRoom(qint64 id, qint64 now) = 0;
    virtual QVector<HistoryRoom> rooms() = 0;

    // One batch of raw samples, written in one transaction together with the
    // roll-ups of the five-minute and hourly slices that ended by `now`, and,
    // when a roll-up ran, the purge of what has outlived its retention. A
    // sample for a slice that already exists is merged into it.
    virtual bool write(const QVector<RoomSample> &samples, qint64 now) = 0;

    // Samples of any level taken as they are, merged into a slice that already
    // exists, with no roll-up or purge: for copying a history from another
    // store. The rooms must exist.
    virtual bool importSamples(HistoryResolution level, const QVector<RoomSample> &samples) = 0;

    // The samples of one room whose start lies in [from, to), in order of start.
    virtual QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) = 0;

    // Whether what is written still goes where the store was opened: false,
    // with the reason in errorString(), once it no longer does (its file
    // deleted or replaced by another). Asked before every write and at the
    // end of every interval, written or not.
    virtual bool stillInPlace() { return true; }
    // Keeps the alarm, or updates the one of its room and start: raised,
    // acknowledged, cleared. Alarms are few and kept for as long as their
    // room is. The room must exist.
    virtual bool recordAlarm(const HistoryAlarm &alarm) = 0;
    // The alarms of one room that stood at some time in [from, to), in order
    // of start; one without an end stood from its start on.
    virtual QVector<HistoryAlarm> alarms(qint64 roomId, qint64 from, qint64 to) = 0;

    void setRetention(const HistoryRetention &retention) { keep = retention; }
    // How long each level is kept: as set, or less where the store keeps
    // less to stay within a bound of its own.
    virtual HistoryRetention retention() const { return keep; }

protected:
    HistoryStore() = default;

private:
    HistoryRetention keep;
};

// The ids of the names as HistoryStore::attachRooms matches them: the k-th
// name equal to N gets the k-th id of known[N] (the rooms named N that are not
// retired, in order of id), -1 where there is none.
QVector<qint64> matchRoomsByName(
    const QStringList &names, const QHash<QString, QVector<qint64>> &known);

// The finest level that still covers lengthSeconds, as the store keeps its
// levels, and needs no more than some ten thousand samples for it: the level
// a chart of that length reads.
HistoryResolution historyLevelFor(
    qint64 lengthSeconds, const HistoryRetention &retention, int intervalSeconds);

// The samples of one room whose start lies in [from, to) at a roll-up level,
// followed by what its roll-ups have not reached yet (a backlog being caught
// up, the slice under way) made from the finer levels and merged into slices
// of the level: a chart of the roll-ups ends with the newest measurements.
// At the raw level, the raw samples alone.
QVector<HistorySample> samplesWithNewest(
    HistoryStore &store, qint64 roomId, qint64 from, qint64 to, HistoryResolution level);

#endif // HISTORYSTORE_H
