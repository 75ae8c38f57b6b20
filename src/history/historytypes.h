#ifndef HISTORYTYPES_H
#define HISTORYTYPES_H

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <limits>

// The levels at which the history keeps its samples. Raw samples span the
// recording interval; each roll-up merges the samples of the level below.
enum class HistoryResolution {
    Raw = 0,
    FiveMinutes = 1,
    Hourly = 2,
};

// Length in seconds of one sample of a roll-up level; 0 for Raw, whose span
// is the recording interval.
qint64 historySpanSeconds(HistoryResolution resolution);

// Mean, minimum and maximum of one reading over a sample. All three are NaN
// when no finite reading went into it.
struct HistoryValue
{
    double mean = std::numeric_limits<double>::quiet_NaN();
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();

    friend bool operator==(const HistoryValue &a, const HistoryValue &b);
};

// One sample of one room: what its readings and fan did from `start` (UTC,
// seconds since the epoch) over the span of its level.
struct HistorySample
{
    qint64 start = 0;
    // Ticks merged into the sample; the weight of its means in a roll-up.
    qint64 ticks = 0;
    HistoryValue co2;
    HistoryValue temp;
    HistoryValue noise;
    double fan = std::numeric_limits<double>::quiet_NaN();

    // Merges another sample into this one: means weighted by ticks, the
    // outer minimum and maximum, the earlier start.
    void merge(const HistorySample &other);

    friend bool operator==(const HistorySample &a, const HistorySample &b);
};

// A raw sample on its way into the store.
struct RoomSample
{
    qint64 roomId = 0;
    HistorySample sample;
};

// A room as the history knows it. The id stays with the room through renames.
struct HistoryRoom
{
    qint64 id = 0;
    QString name;
    qint64 created = 0;
    // When the room was deleted from the dashboard (UTC seconds), 0 while it lives.
    qint64 retired = 0;
};

// Merges the samples, which are in order of start, into at most `buckets`
// samples over equal slices of [from, to): one sample per pixel column of a
// chart. Slices without samples are left out.
QVector<HistorySample> downsampleHistory(
    const QVector<HistorySample> &samples, qint64 from, qint64 to, int buckets);

#endif // HISTORYTYPES_H
