#include "historyrollup_p.h"

#include <algorithm>

namespace {

// How far one batch catches a level up, in seconds: some thirty samples of
// the level below per room, as a batch's own roll-up takes.
qint64 mostCaughtUp(HistoryResolution level)
{
    return level == HistoryResolution::FiveMinutes ? 900 : 3 * 3600;
}

} // namespace

HistoryResolution historyLevelBelow(HistoryResolution level)
{
    return level == HistoryResolution::Hourly ? HistoryResolution::FiveMinutes
                                              : HistoryResolution::Raw;
}

qint64 historyFloor(qint64 time, qint64 span)
{
    const qint64 rest = time % span;
    return rest < 0 ? time - rest - span : time - rest;
}

bool rollUpHistory(qint64 now, qint64 earliestWritten, const HistoryRollUpSteps &steps, bool &rolled)
{
    qint64 belowReady = now;
    for (const HistoryResolution level :
        {HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
        const qint64 span = historySpanSeconds(level);
        qint64 done = 0;
        if (!steps.doneUntil(level, done))
            return false;
        // A sample that came late, for a slice already rolled up (the clock
        // went back, or the program was stopped in between): that slice again.
        if (earliestWritten < done) {
            const qint64 slice = historyFloor(earliestWritten, span);
            if (!steps.rollUp(level, slice, done))
                return false;
        }
        qint64 from = done;
        // A level is ready only as far as the one below it has been made.
        qint64 until = historyFloor(std::min(now, belowReady), span);
        if (until > from + mostCaughtUp(level)) {
            // A backlog (the program stopped for a while, a copied history,
            // a clock that jumped) is skipped where the level below is empty
            // and then caught up a little with every batch, not all at once,
            // which would hold the dashboard up for as long.
            qint64 first = 0;
            if (!steps.firstBelow(level, from, first))
                return false;
            from = std::max(from, historyFloor(first, span));
            until = std::min(until, from + mostCaughtUp(level));
        }
        if (until > done) {
            if ((until > from && !steps.rollUp(level, from, until)) || !steps.setDoneUntil(level, until))
                return false;
            rolled = true;
        }
        belowReady = std::max(done, until);
        // The hourly slices are made from the five-minute ones: a late
        // five-minute slice makes its hour late too.
        if (earliestWritten < done)
            earliestWritten = historyFloor(earliestWritten, span);
    }
    return true;
}
