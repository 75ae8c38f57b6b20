/*
 * Lays a room's recorded samples out on a grid of 100 ms steps and walks a copy of the room along
 * it, adding up fan, CO2 and rule times. The constructor filters and orders the samples, gives
 * each its range of steps and prepares the air model. advance() then takes the steps in stretches
 * of constant readings and offset, with enterSample() and leaveSample() opening and closing each
 * sample's sums. finish() turns those sums into the result once the last step is taken, so the
 * result is partial until then.
 */
#include "replay.h"

#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

constexpr qint64 msPerDay = 24 * 60 * 60 * 1000;
constexpr double msPerHour = 60 * 60 * 1000;

// Whether two outcome lists of padded words are the same.
bool sameOutcomes(const room::RuleOutcome *a, const room::RuleOutcome *b, int words)
{
    // The pointers move by eight outcomes per word, which relies on RuleOutcome taking one byte
    // and on both lists being padded to whole words.
    for (int i = 0; i < words; ++i) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, a + i * sizeof(quint64), sizeof x);
        std::memcpy(&y, b + i * sizeof(quint64), sizeof y);
        if (x != y)
            return false;
    }
    return true;
}

// Equal values would count as a fall, so callers compare them first.
int direction(double from, double to)
{
    return to > from ? 1 : -1;
}

// Halves round away from zero: 42.5 starts the fan at 43. The value must be finite, which the
// constructor's filter ensures.
int startingFan(const ReplaySample &s)
{
    return int(std::lround(s.fanPercent));
}

// 18000 steps above half give 18000 * 100 / 3600000 = 0.5 hours. Without steps the mean stays 0
// instead of dividing by zero.
ReplaySummary summaryOf(double fanSum, qint64 stepsAboveHalf, int directionChanges, qint64 steps)
{
    ReplaySummary summary;
    if (steps > 0)
        summary.meanFanPercent = double(fanSum) / double(steps);
    summary.hoursAboveHalf = double(stepsAboveHalf) * Replay::stepMs / msPerHour;
    summary.directionChanges = directionChanges;
    return summary;
}

} // namespace

Replay::Replay(const room &prototype, QVector<ReplaySample> samples, const QDateTime &end,
    const QTimeZone &zone, const std::optional<AirParameters> &air)
    : replayed(prototype)
    , sampleList(std::move(samples))
    , zone(zone)
    , zoneHasTransitions(zone.hasTransitions())
{
    // An invalid end counts as the epoch, so samples from 1970 on are all dropped.
    const qint64 endMs = end.isValid() ? end.toMSecsSinceEpoch() : 0;
    sampleList.erase(std::remove_if(sampleList.begin(), sampleList.end(),
                         [endMs](const ReplaySample &s) {
                             return !s.time.isValid() || s.time.toMSecsSinceEpoch() >= endMs
                                 || !std::isfinite(s.fanPercent);
                         }),
        sampleList.end());
    // A history comes in time order; anything else is put in it, equal times as given.
    QVector<qint64> timesMs;
    timesMs.reserve(sampleList.size());
    for (const ReplaySample &each : std::as_const(sampleList))
        timesMs.append(each.time.toMSecsSinceEpoch());
    // Indices are sorted rather than samples, so that the samples and their times are reordered
    // alike and stay in step.
    if (!std::is_sorted(timesMs.cbegin(), timesMs.cend())) {
        QVector<int> order(sampleList.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
            [&timesMs](int a, int b) { return timesMs.at(a) < timesMs.at(b); });
        QVector<ReplaySample> sorted;
        QVector<qint64> sortedTimes;
        sorted.reserve(order.size());
        sortedTimes.reserve(order.size());
        for (int i : std::as_const(order)) {
            sorted.append(sampleList.at(i));
            sortedTimes.append(timesMs.at(i));
        }
        sampleList = std::move(sorted);
        timesMs = std::move(sortedTimes);
    }

    const int ruleCount = int(replayed.getRules().size());
    res.rules.resize(ruleCount);
    // Padded to whole words, which sameOutcomes compares at once.
    constexpr int word = int(sizeof(quint64));
    // Nine rules give (9 + 7) / 8 * 8 = 16 entries, two words.
    outcomes.resize((ruleCount + word - 1) / word * word);
    runOutcomes.resize(outcomes.size());
    res.replayedFan.resize(sampleList.size());

    if (sampleList.isEmpty()) {
        finish();
        return;
    }

    firstMs = timesMs.constFirst();
    const int count = int(sampleList.size());
    sampleFirstStep.reserve(count);
    sampleEndStep.reserve(count);
    sampleRestarts.reserve(count);
    int recordedDirection = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 timeMs = timesMs.at(i);
        // Samples at 0 and 250 ms: the first drives steps 0, 1 and 2, and the second begins at
        // step 3. Two samples at the same time leave the earlier one an empty range.
        const qint64 first = stepAtOrAfter(timeMs);
        const qint64 untilMs = i + 1 < count ? timesMs.at(i + 1) : endMs;
        qint64 last = stepAtOrAfter(untilMs);
        // A sample or two missing are held across, as a chart draws its line
        // on; a longer stretch without measurements is a gap, not replayed.
        if (gapAfter(sampleList.at(i), untilMs))
            last = std::min(last, stepAtOrAfter(timeMs + sampleList.at(i).spanMs));
        // Compares step ranges, not times: a gap too short to leave out a step does not restart
        // the fan.
        const bool restarts = i > 0 && sampleEndStep.constLast() < first;
        sampleFirstStep.append(first);
        sampleEndStep.append(std::max(first, last));
        sampleRestarts.append(restarts);
        if (i == 0 || restarts)
            res.runStarts.append(i);
        stepCount += sampleEndStep.constLast() - first;

        if (restarts)
            recordedDirection = 0;
        if (i == 0 || sampleList.at(i).fanPercent == sampleList.at(i - 1).fanPercent)
            continue;
        const int d = direction(sampleList.at(i - 1).fanPercent, sampleList.at(i).fanPercent);
        // A direction of 0 matches neither 1 nor -1, so the first change of a stretch, or one
        // across a gap, sets the direction without being counted.
        if (d == -recordedDirection)
            ++res.recorded.directionChanges;
        recordedDirection = d;
    }

    res.sampleSeconds.resize(count);
    for (int i = 0; i < count; ++i)
        res.sampleSeconds[i] = double(sampleEndStep.at(i) - sampleFirstStep.at(i)) * stepMs / 1000;
    res.replayedCo2.resize(count);
    if (air && air->isComplete()) {
        const AirModel model(*air, sampleList, res.sampleSeconds, res.runStarts);
        generation = model.generation();
        // A record without any CO2 gives the model nothing to start from.
        res.airModelled = std::any_of(generation.cbegin(), generation.cend(),
            [](double g) { return std::isfinite(g); });
        res.air = *air;
        res.airRmsPpm = model.rmsPpm();
        airModel = res.airModelled;
        airOutdoor = air->outdoorPpm;
        // Worked out once per whole percent, since the inner loop needs it at every step. A rate
        // of 0.001 per second becomes 0.0001 per step.
        for (int f = 0; f <= 100; ++f)
            airRateStep[f] = air->ratePerSecond(f) * stepMs / 1000;
    } else if (air) {
        // Incomplete parameters run no model, but their outdoor level still serves the air figures
        // in finish().
        res.air = *air;
    }

    replayed.forceAdjust(startingFan(sampleList.constFirst()));
    fan = replayed.getFanPercent();
    // advance() returns at once when there is nothing to step and would not reach finish(), so it
    // is called here.
    if (isFinished())
        finish();
}

// Rounds up, for times not before firstMs: 0 ms after it gives step 0, 1 and 100 ms give step 1,
// and 101 ms gives step 2.
qint64 Replay::stepAtOrAfter(qint64 utcMs) const
{
    return (utcMs - firstMs + stepMs - 1) / stepMs;
}

// Stores the means of the current sample and clears its sums for the next. It reads sample, so it
// must run before that index moves on.
void Replay::leaveSample()
{
    const qint64 steps = sampleEndStep.at(sample) - sampleFirstStep.at(sample);
    res.replayedFan[sample] = steps > 0 ? double(sampleFanSum) / double(steps) : fan;
    sampleFanSum = 0;
    if (airActive)
        res.replayedCo2[sample] = steps > 0 ? sampleCo2Sum / double(steps) : airCo2;
    else
        res.replayedCo2[sample] = double(sampleList.at(sample).co2);
    sampleCo2Sum = 0;
}

void Replay::enterSample(int index)
{
    if (sample >= 0)
        leaveSample();
    sample = index;
    const ReplaySample &s = sampleList.at(index);
    replayed.setReadings(s.co2, s.temp, s.noise);
    nextStep = sampleFirstStep.at(index);
    if (index == 0 || sampleRestarts.at(index)) {
        replayed.forceAdjust(startingFan(s));
        // The rules' targets and holds start again with the fan, on the
        // replay's own clock rather than the one the room was copied from.
        replayed.restartRules();
        fan = replayed.getFanPercent();
        fanDirection = 0;
    }
    if (airModel) {
        const bool restarts = index == 0 || sampleRestarts.at(index);
        // Each stretch starts from what was measured; so does the model
        // after samples it had nothing to go on for.
        const bool wasActive = airActive && !restarts;
        airGeneration = generation.at(index);
        // A model already running needs just a finite generation to go on, even where CO2 is
        // missing. One that starts needs a measured CO2 too, as airCo2 is set from it.
        airActive = std::isfinite(airGeneration) && (wasActive || std::isfinite(s.co2));
        if (airActive && !wasActive)
            airCo2 = double(s.co2);
    }
    // A zone that cannot list its changes is asked again at every sample.
    if (!zoneHasTransitions)
        offsetEndsAtStep = nextStep;
}

// offsetEndsAtStep begins at 0, so the first step looks the offset up. Where no further transition
// is known, the offset lasts to the end of the last sample.
void Replay::updateOffset(qint64 utcMs)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    offsetMs = qint64(zone.offsetFromUtc(at)) * 1000;
    if (zoneHasTransitions) {
        // The offset holds until the zone's next change, wherever that falls.
        const QDateTime next = zone.nextTransition(at).atUtc;
        offsetEndsAtStep
            = next.isValid() ? stepAtOrAfter(next.toMSecsSinceEpoch()) : sampleEndStep.constLast();
    } else {
        offsetEndsAtStep = sampleEndStep.at(sample);
    }
    // At least one step ahead, or advance() would get a stretch of no steps and loop without
    // progress.
    offsetEndsAtStep = std::max(offsetEndsAtStep, nextStep + 1);
}

// All progress is kept in members, so a replay can be taken in slices of any size, even ending in
// the middle of a sample. A negative maxSteps takes no step.
bool Replay::advance(qint64 maxSteps)
{
    if (isFinished())
        return true;

    const int words = int(outcomes.size() / sizeof(quint64));
    room::RuleOutcome *stepOutcomes = outcomes.data();
    qint64 budget = std::max<qint64>(maxSteps, 0);
    while (budget > 0 && !isFinished()) {
        // Entering a sample costs no budget, and samples with an empty range are passed through
        // here one after another. Steps still to take mean that a further sample exists.
        if (sample < 0 || nextStep >= sampleEndStep.at(sample)) {
            enterSample(sample + 1);
            continue;
        }
        if (nextStep >= offsetEndsAtStep)
            updateOffset(firstMs + nextStep * stepMs);

        // A stretch of steps with the same readings and the same offset.
        const qint64 until
            = std::min({sampleEndStep.at(sample), offsetEndsAtStep, nextStep + budget});
        // With a sample ending at step 600, an offset holding to step 36000 and a budget of 1000
        // from step 0, this takes 600 steps and leaves 400.
        const qint64 count = until - nextStep;

        const double recordedFan = sampleList.at(sample).fanPercent;
        recordedFanSum += recordedFan * double(count);
        if (recordedFan > 50)
            recordedStepsAboveHalf += count;

        // The sample may have been begun by an earlier call, whose part is already in fanSum; the
        // difference adds this stretch alone.
        const qint64 fanSumBefore = sampleFanSum;
        // The remainder is negative for local times before 1970: -3600000 becomes 82800000, which
        // is 23:00.
        qint64 msOfDay = (firstMs + nextStep * stepMs + offsetMs) % msPerDay;
        if (msOfDay < 0)
            msOfDay += msPerDay;
        // The rules judge the CO2 the model has reached, step by step.
        const ReplaySample &current = sampleList.at(sample);
        // enterSample() has put the recorded CO2 into the room, so the modelled one must replace
        // it before the first step.
        if (airActive)
            replayed.setReadings(float(airCo2), current.temp, current.noise);
        for (qint64 i = 0; i < count; ++i) {
            // The replayed instant is the proportional rules' clock too, so a
            // hold runs out across a gap as it would have.
            replayed.adjustAtTick(QTime::fromMSecsSinceStartOfDay(int(msOfDay)),
                firstMs + (nextStep + i) * stepMs, stepOutcomes);

            const int now = replayed.getFanPercent();
            if (airActive) {
                // The air over the next 100 ms under the fan the rules left.
                sampleCo2Sum += airCo2;
                // With CO2 at 1000, outdoor at 420, a generation of 0.1 ppm per second and a step
                // rate of 0.0001, the change is 0.01 - 0.058 = -0.048 ppm. The clamp keeps the
                // index within the table's 101 entries.
                airCo2 += airGeneration * (stepMs / 1000.0)
                    - airRateStep[std::size_t(std::clamp(now, 0, 100))] * (airCo2 - airOutdoor);
                replayed.setReadings(float(airCo2), current.temp, current.noise);
            }
            if (now != fan) {
                const int d = direction(fan, now);
                if (d == -fanDirection)
                    ++res.replayed.directionChanges;
                fanDirection = d;
                fan = now;
            }
            sampleFanSum += now;
            if (now > 50)
                ++stepsAboveHalf;

            // Equal outcomes in a row just lengthen the run, and the rule times are added once per
            // run. The flush comes before the copy because it reads the outcomes of the run that
            // ended.
            if (!sameOutcomes(stepOutcomes, runOutcomes.constData(), words)) {
                flushOutcomes();
                std::copy(outcomes.cbegin(), outcomes.cend(), runOutcomes.begin());
            }
            ++runSteps;

            msOfDay += stepMs;
            if (msOfDay >= msPerDay)
                msOfDay -= msPerDay;
        }
        fanSum += sampleFanSum - fanSumBefore;
        nextStep = until;
        stepsTaken += count;
        budget -= count;
    }

    if (isFinished())
        finish();
    return isFinished();
}

void Replay::run()
{
    advance(stepCount - stepsTaken);
}

// Credits the run to each rule: 50 steps of Raised add 5000 ms to both the window and the raising
// time.
void Replay::flushOutcomes()
{
    const qint64 ms = runSteps * stepMs;
    for (int i = 0; i < res.rules.size(); ++i) {
        ReplayRuleTimes &times = res.rules[i];
        switch (runOutcomes.at(i)) {
        case room::OutsideWindow:
            break;
        case room::NoTestHeld:
            times.inWindowMs += ms;
            break;
        case room::Raised:
            times.inWindowMs += ms;
            times.raisingMs += ms;
            break;
        case room::Lowered:
            times.inWindowMs += ms;
            times.loweringMs += ms;
            break;
        }
    }
    // Keeps a later flush, such as the one in finish(), from counting the run again.
    runSteps = 0;
}

void Replay::finish()
{
    flushOutcomes();
    // Samples too close to the end to drive a step still get their point.
    while (sample + 1 < sampleList.size())
        enterSample(sample + 1);
    if (sample >= 0)
        leaveSample();

    res.steps = stepCount;
    // summaryOf() builds a new summary, so the count gathered along the way is taken out before
    // the assignment overwrites it.
    const int changes = res.replayed.directionChanges;
    res.replayed = summaryOf(double(fanSum), stepsAboveHalf, changes, stepCount);
    const int recordedChanges = res.recorded.directionChanges;
    res.recorded = summaryOf(recordedFanSum, recordedStepsAboveHalf, recordedChanges, stepCount);

    const int count = int(sampleList.size());
    QVector<double> recordedCo2(count);
    QVector<double> recordedFan(count);
    for (int i = 0; i < count; ++i) {
        recordedCo2[i] = double(sampleList.at(i).co2);
        recordedFan[i] = sampleList.at(i).fanPercent;
    }
    // The default outdoor level applies when no air parameters were given.
    const double outdoor = res.air.outdoorPpm;
    res.recordedAir = airFigures(recordedCo2, recordedFan, res.sampleSeconds, res.runStarts, outdoor);
    res.replayedAir
        = airFigures(res.replayedCo2, res.replayedFan, res.sampleSeconds, res.runStarts, outdoor);
}
