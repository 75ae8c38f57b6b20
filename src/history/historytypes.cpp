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
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return (a * double(weightA) + b * double(weightB)) / double(weightA + weightB);
}

double lower(double a, double b)
{
    return std::isnan(a) || b < a ? b : a;
}

double higher(double a, double b)
{
    return std::isnan(a) || b > a ? b : a;
}

void mergeValue(HistoryValue &into, qint64 intoTicks, const HistoryValue &from, qint64 fromTicks)
{
    into.mean = weightedMean(into.mean, intoTicks, from.mean, fromTicks);
    into.min = lower(into.min, from.min);
    into.max = higher(into.max, from.max);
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
    return sameNumber(a.mean, b.mean) && sameNumber(a.min, b.min) && sameNumber(a.max, b.max);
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
    if (ticks <= 0) {
        *this = other;
        return;
    }
    mergeValue(co2, ticks, other.co2, other.ticks);
    mergeValue(temp, ticks, other.temp, other.ticks);
    mergeValue(noise, ticks, other.noise, other.ticks);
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
    if (samples.size() <= buckets)
        return samples;

    result.reserve(buckets);
    const double width = double(to - from) / buckets;
    int current = -1;
    for (const HistorySample &sample : samples) {
        const int bucket = int(std::clamp(std::floor(double(sample.start - from) / width), 0.0,
            double(buckets - 1)));
        if (bucket != current || result.isEmpty()) {
            result.append(sample);
            current = bucket;
        } else {
            result.last().merge(sample);
        }
    }
    return result;
}
