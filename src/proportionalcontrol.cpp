#include "proportionalcontrol.h"

#include "co2band.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// A pause of the steps longer than this earns no more ramp than this.
constexpr qint64 longestStepMs = 1000;

} // namespace

namespace ProportionalControl {

int wantedFan(const rule &r, float co2)
{
    double fan = 0;
    if (r.co2_high > r.co2_low) {
        const double share = std::clamp(
            (double(co2) - double(r.co2_low)) / (double(r.co2_high) - double(r.co2_low)), 0.0, 1.0);
        fan = double(r.min_fan) + (double(r.max_fan) - double(r.min_fan)) * share;
    } else {
        // No range to go through: the rule is a step at co2_low.
        fan = co2 > r.co2_low ? double(r.max_fan) : double(r.min_fan);
    }
    // A parameter that is not a number asks for nothing but the slowest fan.
    if (std::isnan(fan))
        return 0;
    return int(std::lround(std::clamp(fan, 0.0, 100.0)));
}

int step(
    const rule &r, ProportionalState &state, float co2, qint64 fan, qint64 steadyMs, int *direction)
{
    const qint64 elapsedMs
        = state.stepped ? std::clamp(steadyMs - state.lastStepMs, qint64(0), longestStepMs) : 0;
    state.stepped = true;
    state.lastStepMs = steadyMs;
    const int current = int(qBound(qint64(0), fan, qint64(100)));
    if (direction)
        *direction = 0;
    if (std::isnan(co2)) {
        // Unknown air: the fan stays, and what it earned does not wait for the air to come back.
        state.ramp = 0;
        return current;
    }

    const int wanted = wantedFan(r, co2);
    if (!state.hasTarget) {
        state.hasTarget = true;
        state.target = wanted;
        state.co2AtTarget = co2;
        state.targetSinceMs = steadyMs;
        state.ramp = 0;
    } else if (std::abs(co2 - state.co2AtTarget) > r.dead_band) {
        // Compared in double, so that a hold that is not a number holds nothing.
        const bool holding
            = double(steadyMs - state.targetSinceMs) < double(r.min_hold_seconds) * 1000.0
            && co2Band(co2) != Co2Band::Bad;
        if (!holding) {
            state.co2AtTarget = co2;
            if (wanted != state.target) {
                state.target = wanted;
                state.targetSinceMs = steadyMs;
                state.ramp = 0;
            }
        }
    }

    const int distance = std::abs(state.target - current);
    if (distance == 0) {
        state.ramp = 0;
        return current;
    }
    if (direction)
        *direction = state.target > current ? 1 : -1;
    // A ramp that is not above 0 never moves the fan.
    if (!(r.ramp_per_second > 0))
        return current;
    // Bounded, so that a ramp of a file's 1e39 (infinite as a float) earns
    // the whole way at once and never a product of infinity and no time.
    const double rate = std::min(double(r.ramp_per_second), 1e6);
    state.ramp += rate * double(elapsedMs) / 1000.0;
    // Whole points only: the fan takes each percentage on its way once.
    const int move = state.ramp >= double(distance) ? distance : int(state.ramp);
    state.ramp = move == distance ? 0 : state.ramp - move;
    return state.target > current ? current + move : current - move;
}

} // namespace ProportionalControl
