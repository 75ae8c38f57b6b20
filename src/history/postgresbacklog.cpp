#include "postgresbacklog.h"

void PostgresBacklog::hold(const QVector<RoomSample> &samples)
{
    held += samples;
    const qsizetype over = held.size() - limit;
    if (over > 0) {
        held.remove(0, over);
        droppedCount += over;
        unreported += over;
    }
}
