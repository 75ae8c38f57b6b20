#include "airmodel.h"

#include "co2band.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double secondsPerHour = 3600;

// Below this excess over outdoor air, a sensor's noise and an outdoor level
// that is only assumed weigh more in ln(C - outdoor) than the decay itself.
constexpr double minDecayExcessPpm = 50;
// A fall is steady while no sample rises above the one before by more than
// a sensor's rounding.
constexpr double riseTolerancePpm = 2;
// A fan that moves by more than this within a decay makes it no decay of one fan.
constexpr double fanTolerancePercent = 5;
constexpr double minDecaySeconds = 10 * 60;
// At least a fifth of the excess gone, so that the slope is more than noise.
constexpr double minDecayLogDrop = 0.2;
constexpr double minDecayRSquared = 0.98;
// An occupied room settling towards its steady level also falls, but more and
// more slowly; an empty room's excess falls at one rate throughout.
constexpr double maxHalvesSlopeRatio = 1.1;
constexpr int minDecaySamples = 6;
// Decays at fans this far apart tell the air change's slope over the fan.
constexpr double minFanSpreadPercent = 20;

struct LineFit
{
    double slope = 0;
    double intercept = 0;
    double rSquared = 0;
};

LineFit fitLine(const double *x, const double *y, int count)
{
    double mx = 0;
    double my = 0;
    for (int i = 0; i < count; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= count;
    my /= count;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (int i = 0; i < count; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
        syy += (y[i] - my) * (y[i] - my);
    }
    LineFit fit;
    if (sxx <= 0)
        return fit;
    fit.slope = sxy / sxx;
    fit.intercept = my - fit.slope * mx;
    fit.rSquared = syy > 0 ? sxy * sxy / (sxx * syy) : 1;
    return fit;
}

// The stretches without a gap, as [first, end) of the samples.
QVector<std::pair<int, int>> runsOf(const QVector<ReplaySample> &samples)
{
    QVector<std::pair<int, int>> runs;
    const int count = int(samples.size());
    int first = 0;
    for (int i = 0; i + 1 < count; ++i) {
        if (gapAfter(samples.at(i), samples.at(i + 1).time.toMSecsSinceEpoch())) {
            runs.append({first, i + 1});
            first = i + 1;
        }
    }
    if (count > 0)
        runs.append({first, count});
    return runs;
}

// Fits ln(C - outdoor) over samples [first, end) of one steady fall; the
// fall's start may still be an occupied room settling, so it is cut off an
// eighth at a time until the rest falls at one rate, or is too short.
bool fitDecay(const QVector<ReplaySample> &samples, int first, int end, double outdoorPpm,
    AirDecay &decay)
{
    QVector<double> t;
    QVector<double> y;
    while (end - first >= minDecaySamples) {
        const qint64 t0 = samples.at(first).time.toMSecsSinceEpoch();
        const double length = double(samples.at(end - 1).time.toMSecsSinceEpoch() - t0) / 1000;
        if (length < minDecaySeconds)
            return false;
        const int count = end - first;
        t.resize(count);
        y.resize(count);
        double fanSum = 0;
        for (int i = 0; i < count; ++i) {
            const ReplaySample &s = samples.at(first + i);
            t[i] = double(s.time.toMSecsSinceEpoch() - t0) / 1000;
            y[i] = std::log(double(s.co2) - outdoorPpm);
            fanSum += s.fanPercent;
        }
        if (y.constFirst() - y.constLast() < minDecayLogDrop)
            return false;
        const LineFit whole = fitLine(t.constData(), y.constData(), count);
        const int half = count / 2;
        const LineFit early = fitLine(t.constData(), y.constData(), half);
        const LineFit late = fitLine(t.constData() + half, y.constData() + half, count - half);
        const bool oneRate = early.slope < 0 && late.slope < 0
            && early.slope / late.slope <= maxHalvesSlopeRatio
            && late.slope / early.slope <= maxHalvesSlopeRatio;
        if (whole.slope < 0 && whole.rSquared >= minDecayRSquared && oneRate) {
            decay.from = samples.at(first).time;
            decay.to = samples.at(end - 1).time;
            decay.fanPercent = fanSum / count;
            decay.achPerHour = -whole.slope * secondsPerHour;
            return true;
        }
        first += std::max(1, count / 8);
    }
    return false;
}

} // namespace

bool AirParameters::isComplete() const
{
    return std::isfinite(outdoorPpm) && std::isfinite(achFan0) && std::isfinite(achFan100)
        && achFan0 >= 0 && achFan100 >= 0;
}

double AirParameters::ratePerSecond(double fanPercent) const
{
    return (achFan0 + (achFan100 - achFan0) * fanPercent / 100) / secondsPerHour;
}

bool gapAfter(const ReplaySample &sample, qint64 nextMs)
{
    return sample.spanMs > 0
        && nextMs - (sample.time.toMSecsSinceEpoch() + sample.spanMs) > historyGap(sample.spanMs);
}

AirChangeEstimate estimateAirChange(const QVector<ReplaySample> &samples, double outdoorPpm)
{
    AirChangeEstimate estimate;
    estimate.air.outdoorPpm = outdoorPpm;
    const auto usable = [&](int i) {
        const ReplaySample &s = samples.at(i);
        return std::isfinite(s.co2) && std::isfinite(s.fanPercent)
            && double(s.co2) - outdoorPpm > minDecayExcessPpm;
    };
    for (const auto &[runFirst, runEnd] : runsOf(samples)) {
        int i = runFirst;
        while (i < runEnd) {
            if (!usable(i)) {
                ++i;
                continue;
            }
            int j = i + 1;
            while (j < runEnd && usable(j)
                && std::abs(samples.at(j).fanPercent - samples.at(i).fanPercent) <= fanTolerancePercent
                && samples.at(j).co2 <= samples.at(j - 1).co2 + riseTolerancePpm)
                ++j;
            AirDecay decay;
            if (fitDecay(samples, i, j, outdoorPpm, decay))
                estimate.decays.append(decay);
            i = j;
        }
    }
    if (estimate.decays.isEmpty())
        return estimate;

    // The air change as a line over the fan, each decay weighed by its length.
    double w = 0;
    double mf = 0;
    double ma = 0;
    double lowFan = 100;
    double highFan = 0;
    for (const AirDecay &d : std::as_const(estimate.decays)) {
        const double weight = double(d.from.msecsTo(d.to));
        w += weight;
        mf += weight * d.fanPercent;
        ma += weight * d.achPerHour;
        lowFan = std::min(lowFan, d.fanPercent);
        highFan = std::max(highFan, d.fanPercent);
    }
    mf /= w;
    ma /= w;
    if (highFan - lowFan >= minFanSpreadPercent) {
        double sff = 0;
        double sfa = 0;
        for (const AirDecay &d : std::as_const(estimate.decays)) {
            const double weight = double(d.from.msecsTo(d.to));
            sff += weight * (d.fanPercent - mf) * (d.fanPercent - mf);
            sfa += weight * (d.fanPercent - mf) * (d.achPerHour - ma);
        }
        const double slope = sfa / sff;
        // A fitted line below zero at 0 % is a room that barely leaks.
        estimate.air.achFan0 = std::max(0.0, ma - slope * mf);
        estimate.air.achFan100 = std::max(0.0, ma + slope * (100 - mf));
    } else if (mf <= fanTolerancePercent * 2) {
        estimate.air.achFan0 = ma;
    } else if (mf >= 100 - fanTolerancePercent * 2) {
        estimate.air.achFan100 = ma;
    }
    return estimate;
}

AirFigures airFigures(const QVector<double> &co2, const QVector<double> &fan,
    const QVector<double> &seconds, const QVector<int> &runStarts, double outdoorPpm)
{
    AirFigures figures;
    const int count = int(std::min({co2.size(), fan.size(), seconds.size()}));
    double measuredSeconds = 0;
    double totalSeconds = 0;
    double changes = 0;
    int run = 0;
    for (int i = 0; i < count; ++i) {
        const double s = seconds.at(i);
        totalSeconds += s;
        const bool runBegins = run < runStarts.size() && runStarts.at(run) == i;
        if (runBegins)
            ++run;
        if (std::isfinite(fan.at(i))) {
            const double f = fan.at(i) / 100;
            figures.fanEnergyHours += f * f * f * s / secondsPerHour;
            if (i > 0 && !runBegins && std::isfinite(fan.at(i - 1))
                && std::lround(fan.at(i)) != std::lround(fan.at(i - 1)))
                ++changes;
        }
        const double c = co2.at(i);
        if (!std::isfinite(c) || s <= 0)
            continue;
        measuredSeconds += s;
        figures.ppmHoursAbove1000 += std::max(0.0, c - 1000) * s / secondsPerHour;
        // The bands as the panels judge them, in single precision.
        const int band = std::clamp(int(co2Band(float(c))) - int(Co2Band::Good), 0, 3);
        figures.bandShares[std::size_t(band)] += s;
        const double above = c - outdoorPpm;
        int category = 3;
        if (above <= AirCategories::categoryIUpTo)
            category = 0;
        else if (above <= AirCategories::categoryIIUpTo)
            category = 1;
        else if (above <= AirCategories::categoryIIIUpTo)
            category = 2;
        figures.categoryShares[std::size_t(category)] += s;
    }
    figures.hours = totalSeconds / secondsPerHour;
    if (figures.hours > 0)
        figures.fanChangesPerHour = changes / figures.hours;
    for (int k = 0; k < 4; ++k) {
        if (measuredSeconds > 0) {
            figures.bandShares[std::size_t(k)] /= measuredSeconds;
            figures.categoryShares[std::size_t(k)] /= measuredSeconds;
        }
    }
    return figures;
}

AirModel::AirModel(const AirParameters &air, const QVector<ReplaySample> &samples,
    const QVector<double> &seconds, const QVector<int> &runStarts)
    : params(air)
{
    const int count = int(samples.size());
    gen.fill(std::numeric_limits<double>::quiet_NaN(), count);
    checkCo2.fill(std::numeric_limits<double>::quiet_NaN(), count);
    if (!params.isComplete())
        return;
    const auto timeOf = [&samples](int i) {
        return double(samples.at(i).time.toMSecsSinceEpoch()) / 1000;
    };
    const double out = params.outdoorPpm;

    QVector<int> starts = runStarts;
    if (starts.isEmpty() || starts.constFirst() != 0)
        starts.prepend(0);
    for (int r = 0; r < starts.size(); ++r) {
        const int runFirst = starts.at(r);
        const int runEnd = r + 1 < starts.size() ? starts.at(r + 1) : count;
        int k = runFirst;
        while (k < runEnd) {
            int m = k + 1;
            while (m < runEnd && timeOf(m) < timeOf(k) + blockSeconds)
                ++m;
            // The block [k, m): from its first measured CO2 to the first of
            // the next block, or to its own last at the end of the stretch.
            int a = k;
            while (a < m && !std::isfinite(samples.at(a).co2))
                ++a;
            int b = m < runEnd ? m : m - 1;
            while (b > a && !std::isfinite(samples.at(b).co2))
                --b;
            if (a < m) {
                double rateSum = 0;
                double weight = 0;
                for (int i = a; i < std::max(b, a + 1); ++i) {
                    const double w = std::max(seconds.at(i), 1e-3);
                    rateSum += w * params.ratePerSecond(samples.at(i).fanPercent);
                    weight += w;
                }
                const double rate = rateSum / weight;
                const double c0 = double(samples.at(a).co2) - out;
                const double c1 = double(samples.at(b).co2) - out;
                const double t = timeOf(b) - timeOf(a);
                double g;
                if (t <= 0)
                    g = rate * c0; // held where it is
                else if (rate * t < 1e-9)
                    g = (c1 - c0) / t;
                else {
                    const double decay = std::exp(-rate * t);
                    g = rate * (c1 - c0 * decay) / (1 - decay);
                }
                // A room does not take CO2 in: a faster fall than the air
                // change allows is the model's error, and shows in its RMS.
                g = std::max(0.0, g);
                for (int i = k; i < m; ++i)
                    gen[i] = g;
            }
            k = m;
        }

        // The model under the recorded fan, from the first measured CO2 of
        // the stretch on.
        double c = std::numeric_limits<double>::quiet_NaN();
        for (int i = runFirst; i < runEnd; ++i) {
            if (!std::isfinite(c) && std::isfinite(samples.at(i).co2))
                c = double(samples.at(i).co2);
            if (!std::isfinite(c) || !std::isfinite(gen.at(i)))
                continue;
            double mean = c;
            c = after(c, gen.at(i), samples.at(i).fanPercent, seconds.at(i), &mean);
            checkCo2[i] = mean;
        }
    }

    double squares = 0;
    double weight = 0;
    for (int i = 0; i < count; ++i) {
        const double recorded = double(samples.at(i).co2);
        if (std::isfinite(recorded) && std::isfinite(checkCo2.at(i)) && seconds.at(i) > 0) {
            squares += seconds.at(i) * (checkCo2.at(i) - recorded) * (checkCo2.at(i) - recorded);
            weight += seconds.at(i);
        }
    }
    if (weight > 0)
        rms = std::sqrt(squares / weight);
}

double AirModel::after(double co2, double generationPpmPerSecond, double fanPercent,
    double seconds, double *mean) const
{
    const double rate = params.ratePerSecond(fanPercent);
    const double out = params.outdoorPpm;
    if (rate * seconds < 1e-9) {
        const double end = co2 + (generationPpmPerSecond - rate * (co2 - out)) * seconds;
        if (mean)
            *mean = (co2 + end) / 2;
        return end;
    }
    const double steady = out + generationPpmPerSecond / rate;
    const double decay = std::exp(-rate * seconds);
    if (mean)
        *mean = steady + (co2 - steady) * (1 - decay) / (rate * seconds);
    return steady + (co2 - steady) * decay;
}
