#ifndef REPLAYSAMPLE_H
#define REPLAYSAMPLE_H

#include "historytypes.h"

#include <QDateTime>

// One recorded sample of a room: the mean readings and the mean fan over the
// time it spans, from its time on. A reading that was not measured is NaN,
// which no rule's test takes for more than its threshold, nor for less.
struct ReplaySample
{
    QDateTime time; // UTC
    float co2 = 0;
    float temp = 0;
    float noise = 0;
    double fanPercent = 0;
    // 0: until the next sample.
    qint64 spanMs = 0;
};

#endif // REPLAYSAMPLE_H
