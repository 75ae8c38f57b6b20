/*
 * Merges, thins and splits samples in memory, and works out when alarms stood. Merging builds up
 * from single numbers to one quantity to a whole sample, and thinning for a chart folds neighbours
 * together with that same merge. Runs of samples without a gap are found per line, and the CO2
 * runs then decide where an alarm without an end stops. NaN means no reading throughout, and the
 * functions that take lists rely on samples being in order of start.
 */
#include "historytypes.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN stands for "no reading", so two of them are equal here.
bool sameNumber(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

double weightedMean(double a, qint64 weightA, double b, qint64 weightB)
{
    // A side that is NaN or has no weight gives way to the other, so the divisor below is
    // positive. A mean of 400 over 10 ticks and 700 over 20 gives 18000 / 30 = 600.
    if (std::isnan(a) || weightA <= 0)
        return b;
    if (std::isnan(b) || weightB <= 0)
        return a;
    return (a * double(weightA) + b * double(weightB)) / double(weightA + weightB);
}

double lower(double a, double b)
{
    // A comparison with NaN is false, so a NaN in b keeps a, while a NaN in a gives b. The result
    // is NaN only when both are.
    return std::isnan(a) || b < a ? b : a;
}

double higher(double a, double b)
{
    return std::isnan(a) || b > a ? b : a;
}

void mergeValue(HistoryValue &into, const HistoryValue &from)
{
    if (!from.isMeasured())
        return;
    if (!into.isMeasured()) {
        into = from;
        return;
    }
    into.mean = weightedMean(into.mean, into.ticks, from.mean, from.ticks);
    into.min = lower(into.min, from.min);
    into.max = higher(into.max, from.max);
    // Added last, because the weighted mean above needs the ticks from before the merge.
    into.ticks += from.ticks;
}

} // namespace

qint64 historySpanSeconds(HistoryResolution resolution)
{
    switch (resolution) {
    case HistoryResolution::Raw:
        return 0;
    case HistoryResolution::FiveMinutes:
        return 300;
    case HistoryResolution::Hourly:
        return 3600;
    }
    return 0;
}

bool operator==(const HistoryValue &a, const HistoryValue &b)
{
    return a.ticks == b.ticks && sameNumber(a.mean, b.mean) && sameNumber(a.min, b.min)
        && sameNumber(a.max, b.max);
}

bool operator==(const HistorySample &a, const HistorySample &b)
{
    return a.start == b.start && a.ticks == b.ticks && a.co2 == b.co2 && a.temp == b.temp
        && a.noise == b.noise && sameNumber(a.fan, b.fan);
}

void HistorySample::merge(const HistorySample &other)
{
    if (other.ticks <= 0)
        return;
    // An empty sample takes the other whole; otherwise its default start of 0 would win the
    // minimum below.
    if (ticks <= 0) {
        *this = other;
        return;
    }
    mergeValue(co2, other.co2);
    mergeValue(temp, other.temp);
    mergeValue(noise, other.noise);
    fan = weightedMean(fan, ticks, other.fan, other.ticks);
    start = std::min(start, other.start);
    ticks += other.ticks;
}

QVector<HistorySample> downsampleHistory(
    const QVector<HistorySample> &samples, qint64 from, qint64 to, int buckets)
{
    QVector<HistorySample> result;
    if (buckets <= 0 || to <= from)
        return result;
    // Few enough samples come back untouched, even when two share a slice or one lies outside the
    // range.
    if (samples.size() <= buckets)
        return samples;

    result.reserve(buckets);
    const double width = double(to - from) / buckets;
    int current = -1;
    for (const HistorySample &sample : samples) {
        // For 0 to 100 in 4 buckets the width is 25, so a start of 60 falls in bucket 2. Starts
        // outside the range go to the first or last bucket.
        const int bucket = int(std::clamp(std::floor(double(sample.start - from) / width), 0.0,
            double(buckets - 1)));
        // Comparing with the previous bucket alone suffices because the samples are in order. A
        // merged sample keeps the start of its earliest member, not that of the slice.
        if (bucket != current || result.isEmpty()) {
            result.append(sample);
            current = bucket;
        } else {
            result.last().merge(sample);
        }
    }
    return result;
}

bool historyHas(const HistorySample &sample, HistoryLine line)
{
    switch (line) {
    case HistoryLine::Co2:
        return sample.co2.isMeasured();
    case HistoryLine::Temperature:
        return sample.temp.isMeasured();
    case HistoryLine::Noise:
        return sample.noise.isMeasured();
    case HistoryLine::Fan:
        // The fan has no tick count of its own, so the sample's ticks stand in for it.
        return sample.ticks > 0 && std::isfinite(sample.fan);
    }
    return false;
}

QVector<HistoryRun> historyRuns(const QVector<HistorySample> &samples, qint64 spanSeconds,
    HistoryLine line, qint64 joinBelowSeconds)
{
    QVector<HistoryRun> runs;
    const qint64 gap = std::max(historyGap(spanSeconds), joinBelowSeconds);
    qsizetype last = -1;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        // Skipped samples may still lie inside a run's index range, so code that walks a run has
        // to check each one for the line.
        if (!historyHas(samples.at(i), line))
            continue;
        // The time in which nothing of the line was measured since the last
        // sample that held it ended.
        if (last < 0 || samples.at(i).start - (samples.at(last).start + spanSeconds) > gap)
            runs.append({i, i + 1});
        else
            runs.last().end = i + 1;
        last = i;
    }
    return runs;
}

bool operator==(const HistoryAlarm &a, const HistoryAlarm &b)
{
    const bool samePeak = a.peak == b.peak || (std::isnan(a.peak) && std::isnan(b.peak));
    return a.roomId == b.roomId && a.start == b.start && a.end == b.end && samePeak
        && a.acknowledged == b.acknowledged;
}

QVector<HistorySpan> historyAlarmSpans(const QVector<HistoryAlarm> &alarms,
    const QVector<HistorySample> &samples, qint64 spanSeconds, qint64 from, qint64 to)
{
    QVector<HistorySpan> spans;
    const QVector<HistoryRun> runs = historyRuns(samples, spanSeconds, HistoryLine::Co2);
    for (const HistoryAlarm &alarm : alarms) {
        qint64 end = alarm.end;
        if (!alarm.hasEnded()) {
            // Holds only if no run contains the alarm's start; otherwise the end of that run
            // replaces it.
            end = to;
            for (const HistoryRun &run : runs) {
                const qint64 runStart = samples.at(run.begin).start;
                const qint64 runEnd = samples.at(run.end - 1).start + spanSeconds;
                if (alarm.start >= runStart && alarm.start <= runEnd) {
                    end = runEnd;
                    break;
                }
            }
        }
        const HistorySpan span {std::max(alarm.start, from), std::min(end, to)};
        // Clipping leaves nothing of an alarm that ended by from or began at or after to, so it
        // gets no span.
        if (span.from < span.to)
            spans.append(span);
    }
    return spans;
}
