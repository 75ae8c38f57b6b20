#ifndef AIRMODEL_H
#define AIRMODEL_H

#include "replaysample.h"

#include <QDateTime>
#include <QVector>

#include <array>
#include <limits>

// The air of a room as a CO2 mass balance over its volume V:
//   dC/dt = G(t)/V - (Q(fan)/V) * (C - outdoor)
// Q/V is the room's air change, taken as linear in the fan's percentage
// between what it is at 0 % (the building's leaks and open doors) and at
// 100 %: a fan's flow grows in proportion to its speed, while its power grows
// with the cube, which is why the energy figure below cubes it.
struct AirParameters
{
    static constexpr double defaultOutdoorPpm = 420;

    double outdoorPpm = defaultOutdoorPpm;
    // Air changes per hour; NaN while neither estimated nor given.
    double achFan0 = std::numeric_limits<double>::quiet_NaN();
    double achFan100 = std::numeric_limits<double>::quiet_NaN();

    bool isComplete() const;
    // The air change at this fan, per second.
    double ratePerSecond(double fanPercent) const;
};

// One stretch of the record in which CO2 fell steadily towards the outdoor
// level under a steady fan: the room was empty, and ln(C - outdoor) fell as a
// straight line whose slope is the air change at that fan.
struct AirDecay
{
    QDateTime from;
    QDateTime to;
    double fanPercent = 0;
    double achPerHour = 0;
};

struct AirChangeEstimate
{
    // The air change at 0 and 100 %, each NaN where the decays found do not
    // tell it: all of them at one fan tell the change at that fan alone.
    AirParameters air;
    QVector<AirDecay> decays;
};

// Finds the decays of the record and fits the air change per fan through
// them, each weighed by its length.
AirChangeEstimate estimateAirChange(const QVector<ReplaySample> &samples, double outdoorPpm);

// Whether nothing was recorded for longer than two spans after the sample:
// there the record breaks, for the replay, the model and the chart alike.
bool gapAfter(const ReplaySample &sample, qint64 nextMs);

// What one control did to the air and the fan over the replayed time, each
// sample weighing the time it drove. CO2 comes as the record holds it, the
// mean of each sample, and the fan too, for the recorded fan and the
// replayed one alike, so that the two are told the same way.
struct AirFigures
{
    double hours = 0;
    double ppmHoursAbove1000 = 0;
    // Sum of (fan/100)^3 over the time, in hours: the fan at full speed for
    // that long would take the same energy.
    double fanEnergyHours = 0;
    // How often the fan, in whole percent, differed from one sample to the next.
    double fanChangesPerHour = 0;
    // Shares of the time with CO2 measured, in the bands good, moderate, poor
    // and bad, and in the categories I to IV of EN 16798-1 (CO2 above outdoor).
    std::array<double, 4> bandShares {};
    std::array<double, 4> categoryShares {};
};

// Upper limits above outdoor of the categories I, II and III of EN 16798-1.
namespace AirCategories {
constexpr double categoryIUpTo = 550;
constexpr double categoryIIUpTo = 800;
constexpr double categoryIIIUpTo = 1350;
} // namespace AirCategories

// The figures of per-sample CO2 and fan, each sample lasting seconds[i];
// runStarts is where the record begins again after a gap.
AirFigures airFigures(const QVector<double> &co2, const QVector<double> &fan,
    const QVector<double> &seconds, const QVector<int> &runStarts, double outdoorPpm);

// The model's inputs and checks over a record, in the replay's order.
class AirModel
{
public:
    // The generation G/V is held over blocks of this length, inferred from
    // the CO2 at their ends under the recorded fan; held so long, it cannot
    // follow every wobble of the record, and its RMS error says how well the
    // model follows the room.
    static constexpr double blockSeconds = 300;

    // seconds[i] is the time sample i drives; runStarts where each stretch
    // without a gap begins.
    AirModel(const AirParameters &air, const QVector<ReplaySample> &samples,
        const QVector<double> &seconds, const QVector<int> &runStarts);

    const AirParameters &parameters() const { return params; }
    // G/V of each sample in ppm per second; NaN where CO2 was not measured.
    const QVector<double> &generation() const { return gen; }
    // The model under the recorded fan: the mean CO2 of each sample, NaN
    // where the model has nothing to go on.
    const QVector<double> &recordedFanCo2() const { return checkCo2; }
    // Its RMS difference from the recorded CO2, in ppm; NaN without any.
    double rmsPpm() const { return rms; }

    // The CO2 after seconds under a steady fan and generation, and its mean
    // over them.
    double after(double co2, double generationPpmPerSecond, double fanPercent, double seconds,
        double *mean = nullptr) const;

private:
    AirParameters params;
    QVector<double> gen;
    QVector<double> checkCo2;
    double rms = std::numeric_limits<double>::quiet_NaN();
};

#endif // AIRMODEL_H
