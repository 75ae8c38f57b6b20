#ifndef PROPORTIONALCONTROL_H
#define PROPORTIONALCONTROL_H

#include "rule.h"

#include <QtGlobal>

// What a proportional CO2 rule remembers from one step to the next, and the
// step itself. The room keeps one per rule, beside its rules, and steps it
// with the time of the tick, so that the simulation, the live tick and the
// replay all run this same code; a test gives the times it wants.
//
// Within the rule's window, each step:
// - works out the wanted fan: min_fan at co2_low to max_fan at co2_high,
//   linearly, clamped beyond them, rounded to a whole percentage within 0..100
//   (with co2_high not above co2_low, min_fan up to co2_low, max_fan above);
// - takes it as the new target only when the CO2 lies more than dead_band
//   from the CO2 at which the target was last set (so that noise around a
//   level does not make the fan hunt), and the target has held for
//   min_hold_seconds, unless the CO2 is in the worst band (above 1400 ppm),
//   where it is taken at once. The first step in the window sets the target
//   at once. A wanted fan equal to the target moves the reference CO2 but
//   starts no new hold;
// - moves the fan toward the target in whole points, at most ramp_per_second
//   points per second of the ticks' time; a pause of the steps (rules held,
//   a tick late) counts for at most a second, so it never becomes a jump.
// With the CO2 unknown (NaN) the fan is held where it is and nothing is
// learnt. Outside the window the rule does nothing and forgets its target.
struct ProportionalState
{
    bool stepped = false;
    qint64 lastStepMs = 0;
    bool hasTarget = false;
    int target = 0;
    float co2AtTarget = 0;
    qint64 targetSinceMs = 0;
    // Points of ramp earned by the time stepped but not yet moved.
    double ramp = 0;

    friend bool operator==(const ProportionalState &a, const ProportionalState &b)
    {
        return a.stepped == b.stepped && a.lastStepMs == b.lastStepMs && a.hasTarget == b.hasTarget
            && a.target == b.target && a.co2AtTarget == b.co2AtTarget
            && a.targetSinceMs == b.targetSinceMs && a.ramp == b.ramp;
    }
};

namespace ProportionalControl {

// The fan the rule wants at this CO2, before dead band, hold and ramp.
int wantedFan(const rule &r, float co2);

// One step of an active rule at steadyMs (a monotonic count of milliseconds)
// with the fan the rules before it left (clamped to 0..100 first, as a file
// may hold any); returns the fan it leaves.
// direction, when given, is set to +1 while the target lies above that fan,
// -1 below, 0 at it or with the CO2 unknown.
int step(const rule &r, ProportionalState &state, float co2, qint64 fan, qint64 steadyMs,
    int *direction = nullptr);

} // namespace ProportionalControl

#endif // PROPORTIONALCONTROL_H
