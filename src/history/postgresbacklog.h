#ifndef POSTGRESBACKLOG_H
#define POSTGRESBACKLOG_H

#include "historytypes.h"

#include <QString>
#include <QVector>

// What a writer holds while its server is away: the samples not yet written,
// up to a bound past which the oldest are dropped, and the edits of rooms
// made meanwhile, in order, with ids the server handed out in advance for
// rooms added then. Plain data: nothing here talks to the server.
class PostgresBacklog
{
public:
    struct RoomChange
    {
        enum Kind { Add, Rename, Retire } kind;
        qint64 id;
        QString name;
        qint64 at;
    };

    // Ids asked of the server in advance, for rooms added in one outage.
    static constexpr int spareIdCount = 16;

    explicit PostgresBacklog(int limit)
        : limit(qMax(limit, 0))
    {
    }

    // Holds the samples after those held before; past the bound the oldest go.
    void hold(const QVector<RoomSample> &samples);
    const QVector<RoomSample> &samples() const { return held; }
    int size() const { return int(held.size()); }
    bool isEmpty() const { return held.isEmpty(); }
    // The samples are written, or refused for good.
    void clear() { held.clear(); }

    // Samples dropped since the start, and those not yet told of.
    qint64 dropped() const { return droppedCount; }
    qint64 droppedUnreported() const { return unreported; }
    void droppedReported() { unreported = 0; }

    // The ids wanted to have spareIdCount in hand, and those the server gave.
    int spareIdsWanted() const { return spareIdCount - int(spareIds.size()); }
    void addSpareIds(const QVector<qint64> &ids) { spareIds += ids; }
    // A spare id for a room added now; -1 when none is left.
    qint64 takeSpareId() { return spareIds.isEmpty() ? -1 : spareIds.takeFirst(); }

    void changeRoom(const RoomChange &change) { changes.append(change); }
    const QVector<RoomChange> &roomChanges() const { return changes; }
    void roomChangesApplied() { changes.clear(); }

private:
    int limit;
    QVector<RoomSample> held;
    qint64 droppedCount = 0;
    qint64 unreported = 0;
    QVector<qint64> spareIds;
    QVector<RoomChange> changes;
};

#endif // POSTGRESBACKLOG_H
