#ifndef RECORDEDHISTORY_H
#define RECORDEDHISTORY_H

#include "replay.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>

class QObject;

// The recorded samples of one room over a range of UTC times, or why there
// are none to be had.
struct RecordedHistory
{
    QVector<ReplaySample> samples;
    QString errorString; // empty unless the history could not be read
};

// Asks for the recorded history of a room over a range of UTC times, without
// waiting for it: answer is called once with it, on the asker's thread, unless
// context has gone by then.
using HistorySource = std::function<void(const QString &roomName, const QDateTime &fromUtc,
    const QDateTime &toUtc, QObject *context, std::function<void(const RecordedHistory &)> answer)>;

#endif // RECORDEDHISTORY_H
