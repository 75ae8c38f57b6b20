#ifndef REPLAY_H
#define REPLAY_H

#include "historytypes.h"
#include "room.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVector>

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
class Replay
{
public:
    static constexpr int stepMs = 100;

    // The steps run from the first sample's time up to, not including, end.
    // Samples are taken in time order; those at or after end, and those
    // without a valid time or a finite fan, are left out.
    Replay(const room &prototype, QVector<ReplaySample> samples, const QDateTime &end,
        const QTimeZone &zone = QTimeZone::systemTimeZone());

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

    QVector<room::RuleOutcome> outcomes;
    QVector<room::RuleOutcome> runOutcomes;
    qint64 runSteps = 0;

    ReplayResult res;
};

#endif // REPLAY_H
