/*
 * Appends samples to a list capped at limit, dropping the oldest and counting the losses.
 */
#include "postgresbacklog.h"

#include <algorithm>

void PostgresBacklog::hold(const QVector<RoomSample> &samples)
{
    held += samples;
    const qsizetype over = held.size() - limit;
    if (over > 0) {
        held.remove(0, over);
        // The dropped samples leave from the front, so the sent count shrinks with them.
        sent = int(std::max<qsizetype>(sent - over, 0));
        droppedCount += over;
        unreported += over;
    }
}
