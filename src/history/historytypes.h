#ifndef HISTORYTYPES_H
#define HISTORYTYPES_H

#include <QFlags>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cmath>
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

// The quantities of a room that a tick may have measured or not.
enum class HistoryQuantity : quint8 {
    Co2 = 0x1,
    Temperature = 0x2,
    Noise = 0x4,
};
Q_DECLARE_FLAGS(HistoryQuantities, HistoryQuantity)
Q_DECLARE_OPERATORS_FOR_FLAGS(HistoryQuantities)

// Every quantity measured, as the simulation has them on every tick.
constexpr HistoryQuantities allHistoryQuantities{
    HistoryQuantity::Co2, HistoryQuantity::Temperature, HistoryQuantity::Noise};

// Mean, minimum and maximum of one quantity over a sample, and the ticks on
// which it was measured, which weigh its mean in a roll-up. Never measured:
// no ticks, and all three NaN.
struct HistoryValue
{
    double mean = std::numeric_limits<double>::quiet_NaN();
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    qint64 ticks = 0;

    bool isMeasured() const { return ticks > 0 && !std::isnan(mean); }

    friend bool operator==(const HistoryValue &a, const HistoryValue &b);
};

// One sample of one room: what its readings and fan did from `start` (UTC,
// seconds since the epoch) over the span of its level.
struct HistorySample
{
    qint64 start = 0;
    // Ticks on which anything of the room was measured; the weight of the fan
    // in a roll-up. A sample has at least one.
    qint64 ticks = 0;
    HistoryValue co2;
    HistoryValue temp;
    HistoryValue noise;
    // The mean fan over the sample's ticks.
    double fan = std::numeric_limits<double>::quiet_NaN();

    // Whether any quantity was measured in it.
    bool isMeasured() const { return co2.isMeasured() || temp.isMeasured() || noise.isMeasured(); }

    // Merges another sample into this one: each mean weighted by the ticks on
    // which its quantity was measured, the outer minimum and maximum of what
    // was measured, the earlier start.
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

// One CO2 alarm of a room as the history keeps it; times in UTC seconds
// since the epoch. The alarm is told to the history when it is raised, when
// it is acknowledged and when it clears, each time whole: the record of a
// room and start is the same alarm, updated.
struct HistoryAlarm
{
    qint64 roomId = 0;
    qint64 start = 0;
    // -1 while it stands, or when the program that watched it stopped before
    // it cleared (killed, or the machine lost power).
    qint64 end = -1;
    // The highest CO2 measured during it, as far as it has come.
    double peak = std::numeric_limits<double>::quiet_NaN();
    // -1 while nobody acknowledged it.
    qint64 acknowledged = -1;

    bool hasEnded() const { return end >= 0; }
    bool isAcknowledged() const { return acknowledged >= 0; }

    friend bool operator==(const HistoryAlarm &a, const HistoryAlarm &b);
};

// Merges the samples, which are in order of start, into at most `buckets`
// samples over equal slices of [from, to): one sample per pixel column of a
// chart. Slices without samples are left out.
QVector<HistorySample> downsampleHistory(
    const QVector<HistorySample> &samples, qint64 from, qint64 to, int buckets);

// What a chart draws of a history, series by series: the three quantities and the fan.
enum class HistoryLine {
    Co2,
    Temperature,
    Noise,
    Fan,
};

// Whether a sample holds a value for the line.
bool historyHas(const HistorySample &sample, HistoryLine line);

// A stretch of samples with no gap in one line: the indexes [begin, end) of a
// list in order of start, from a sample that holds the line to one that does.
struct HistoryRun
{
    qsizetype begin = 0;
    qsizetype end = 0;

    friend bool operator==(const HistoryRun &a, const HistoryRun &b)
    {
        return a.begin == b.begin && a.end == b.end;
    }
};

// A gap is a stretch longer than this, two sample spans (in the span's own
// unit), in which nothing was measured: one or two samples missing (a write
// that came late, a restart) are joined across, while an evening with the
// dashboard closed or a sensor that fell silent breaks a line.
inline qint64 historyGap(qint64 span)
{
    return 2 * span;
}

// Splits the samples, in order of start and each spanning spanSeconds, into
// the runs of one line between its gaps. A gap no longer than
// joinBelowSeconds is joined across all the same (one that a chart's pixel
// column would hide).
QVector<HistoryRun> historyRuns(const QVector<HistorySample> &samples, qint64 spanSeconds,
    HistoryLine line, qint64 joinBelowSeconds = 0);

// A stretch of time [from, to), in UTC seconds.
struct HistorySpan
{
    qint64 from = 0;
    qint64 to = 0;

    friend bool operator==(const HistorySpan &a, const HistorySpan &b)
    {
        return a.from == b.from && a.to == b.to;
    }
};

// The stretches of [from, to) in which the alarms stood, for a chart to
// shade. An alarm without an end stood as long as the CO2 went on being
// measured from its start without a gap (the run of samples, each spanning
// spanSeconds, that holds its start): to now if it stands, and not across
// the time in which a program that was stopped watched nothing. One whose
// start no run holds stands to `to`.
QVector<HistorySpan> historyAlarmSpans(const QVector<HistoryAlarm> &alarms,
    const QVector<HistorySample> &samples, qint64 spanSeconds, qint64 from, qint64 to);

#endif // HISTORYTYPES_H
