#ifndef HISTORYROLLUP_P_H
#define HISTORYROLLUP_P_H

// Internal: not part of the history's interface. When the roll-ups of a
// store are made, told apart from how each store makes them.

#include "historytypes.h"

#include <functional>

// What a store does for its roll-ups; each step gives false when it fails.
struct HistoryRollUpSteps
{
    // How far the level has been made.
    std::function<bool(HistoryResolution level, qint64 &until)> doneUntil;
    // The earliest start at or after from in the level below the given one;
    // far in the future if none.
    std::function<bool(HistoryResolution level, qint64 from, qint64 &first)> firstBelow;
    // Makes the slices of the level that start in [from, to) anew from the level below.
    std::function<bool(HistoryResolution level, qint64 from, qint64 to)> rollUp;
    std::function<bool(HistoryResolution level, qint64 until)> setDoneUntil;
};

// The roll-ups a batch written at now makes due, whose earliest sample
// starts at earliestWritten: the slices that ended, a late sample's slice
// again, and a backlog a little at a time. rolled tells whether any ran (and
// so whether the purge is due).
bool rollUpHistory(qint64 now, qint64 earliestWritten, const HistoryRollUpSteps &steps, bool &rolled);

// The level a roll-up level is made from.
HistoryResolution historyLevelBelow(HistoryResolution level);

// Rounds a time down to a whole span, before the epoch too.
qint64 historyFloor(qint64 time, qint64 span);

#endif // HISTORYROLLUP_P_H
