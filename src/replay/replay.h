#ifndef REPLAY_H
#define REPLAY_H

#include "airmodel.h"
#include "replaysample.h"
#include "room.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVector>

#include <optional>

// How a fan ran over the replayed range, each 100 ms step weighing the same.
struct ReplaySummary
{
    double meanFanPercent = 0;
    double hoursAboveHalf = 0; // fan strictly above 50 %
    int directionChanges = 0; // a rise after a fall, or a fall after a rise
};

// How long one rule's window held and how long its tests held within it.
struct ReplayRuleTimes
{
    qint64 inWindowMs = 0;
    qint64 raisingMs = 0;
    qint64 loweringMs = 0;
};

struct ReplayResult
{
    qint64 steps = 0;
    // The recorded fan held from each sample to the next; its direction
    // changes are those between samples, the only ones the record knows.
    ReplaySummary recorded;
    ReplaySummary replayed;
    // One entry per rule, in rule order.
    QVector<ReplayRuleTimes> rules;
    // One entry per sample, in time order: the mean replayed fan over the
    // steps its readings drove, as the record holds the mean recorded fan; the
    // fan of that moment for a sample that drove none.
    QVector<double> replayedFan;
    // The index of the first sample of each stretch replayed without a gap,
    // in time order: one entry more than the gaps left out.
    QVector<int> runStarts;

    // The air: whether the model predicted the CO2 under the replayed fan
    // (else the replayed CO2 is the recorded one), its parameters, its RMS
    // error under the recorded fan, and, per sample, the mean CO2 it
    // predicts and the time the sample drove.
    bool airModelled = false;
    AirParameters air;
    double airRmsPpm = std::numeric_limits<double>::quiet_NaN();
    QVector<double> replayedCo2;
    QVector<double> sampleSeconds;
    AirFigures recordedAir;
    AirFigures replayedAir;

    bool isEmpty() const { return steps == 0; }
};

// Steps a copy of a room through recorded readings every 100 ms, as the live
// tick steps it, judging each rule at the replayed local time of day. Only the
// readings come from the record; the fan starts from the first sample's,
// rounded, and then follows the room's rules. The room given is never changed.
//
// A sample's readings hold until the next sample. When the sample has a span
// and nothing was recorded for longer than two spans after it (historyGap, as
// the history's charts break their lines),
// they hold for the span alone: the gap is left out, and the fan starts again
// from the next sample's.
//
// Given an air model with complete parameters, the CO2 is no longer the
// record's: each stretch starts from the recorded CO2, and from there the
// model carries it under the replayed fan, with the generation inferred from
// the record, and the rules judge the CO2 it predicts.
class Replay
{
public:
    static constexpr int stepMs = 100;

    // The steps run from the first sample's time up to, not including, end.
    // Samples are taken in time order; those at or after end, and those
    // without a valid time or a finite fan, are left out.
    Replay(const room &prototype, QVector<ReplaySample> samples, const QDateTime &end,
        const QTimeZone &zone = QTimeZone::systemTimeZone(),
        const std::optional<AirParameters> &air = std::nullopt);

    qint64 totalSteps() const { return stepCount; }
    qint64 stepsDone() const { return stepsTaken; }
    bool isFinished() const { return stepsTaken >= stepCount; }
    // The replayed fan after the steps taken so far.
    int fanPercent() const { return fan; }

    // Takes at most maxSteps more steps; returns whether the replay is complete.
    bool advance(qint64 maxSteps);
    void run();

    // The samples in the order replayed.
    const QVector<ReplaySample> &samples() const { return sampleList; }
    // Complete once isFinished().
    const ReplayResult &result() const { return res; }

private:
    qint64 stepAtOrAfter(qint64 utcMs) const;
    void enterSample(int index);
    void leaveSample();
    void updateOffset(qint64 utcMs);
    void flushOutcomes();
    void finish();

    room replayed;
    QVector<ReplaySample> sampleList;
    // The steps each sample's readings drive, from first to before end, on
    // the grid of 100 ms from the first sample's time.
    QVector<qint64> sampleFirstStep;
    QVector<qint64> sampleEndStep;
    // Whether the fan starts again from the sample's, after a stretch left out.
    QVector<bool> sampleRestarts;
    QTimeZone zone;
    bool zoneHasTransitions = false;

    qint64 firstMs = 0;
    qint64 stepCount = 0;
    qint64 stepsTaken = 0;
    qint64 nextStep = 0;
    int sample = -1;

    qint64 offsetMs = 0;
    qint64 offsetEndsAtStep = 0; // the step at which the zone's offset is looked up again

    int fan = 0;
    int fanDirection = 0;
    qint64 fanSum = 0;
    qint64 stepsAboveHalf = 0;
    qint64 sampleFanSum = 0; // over the steps of the current sample
    double recordedFanSum = 0;
    qint64 recordedStepsAboveHalf = 0;

    // The air model's state, when there is one.
    bool airModel = false;
    bool airActive = false; // for the sample under way
    double airOutdoor = 0;
    double airCo2 = 0;
    double airGeneration = 0;
    double sampleCo2Sum = 0;
    std::array<double, 101> airRateStep {}; // the air change of one step, per whole fan percent
    QVector<double> generation;

    QVector<room::RuleOutcome> outcomes;
    QVector<room::RuleOutcome> runOutcomes;
    qint64 runSteps = 0;

    ReplayResult res;
};

#endif // REPLAY_H
