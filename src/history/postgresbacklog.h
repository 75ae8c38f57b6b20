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
    void clear()
    {
        held.clear();
        sent = 0;
    }
    // The samples held now go to the server, in a transaction whose outcome
    // may be lost with the connection: then only the server can say later
    // whether they were written.
    void sending() { sent = int(held.size()); }
    // That transaction committed after all: the samples it held are written,
    // those held since are not.
    void sentWereWritten()
    {
        held.remove(0, sent);
        sent = 0;
    }
    // Those of the samples held that went out in that transaction, fewer
    // where the bound has dropped some of them since.
    int sentCount() const { return sent; }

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
    int sent = 0;
    qint64 droppedCount = 0;
    qint64 unreported = 0;
    QVector<qint64> spareIds;
    QVector<RoomChange> changes;
};

#endif // POSTGRESBACKLOG_H
