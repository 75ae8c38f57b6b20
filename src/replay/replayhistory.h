#ifndef REPLAYHISTORY_H
#define REPLAYHISTORY_H

#include "recordedhistory.h"

#include <QDateTime>

class HistoryStore;
class HistoryThread;

// The samples of one room over [from, to) as a replay takes them: the raw
// samples where the history still keeps them, each spanning the recording
// interval, and before the first of them the five-minute and then the hourly
// roll-ups, each spanning its slice. A quantity that was not measured is NaN;
// a sample with nothing measured is left out.
RecordedHistory recordedHistory(HistoryStore &store, qint64 roomId, const QDateTime &fromUtc,
    const QDateTime &toUtc, int rawIntervalSeconds);

// A source that reads recordedHistory in the history's thread, for the room
// of that id; a room without one (-1) has no history.
HistorySource historySourceFor(HistoryThread *history, qint64 roomId, int rawIntervalSeconds);

#endif // REPLAYHISTORY_H
