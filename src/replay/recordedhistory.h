#ifndef RECORDEDHISTORY_H
#define RECORDEDHISTORY_H

#include "replay.h"

#include <QString>
#include <QVector>

// The recorded samples of one room over a range of UTC times, or why there
// are none to be had.
struct RecordedHistory
{
    QVector<ReplaySample> samples;
    QString errorString; // empty unless the history could not be read
};

#endif // RECORDEDHISTORY_H
