// The effect's clock: seconds since a time base that restarts after a pause,
// and a bounded time step. Pure arithmetic on clock readings, so the rules
// can be checked without waiting.
#pragma once

#include <cstdint>

namespace fx {

struct FrameClock {
    double timeBase = -1.0;  // reading from which the effect's time counts
    double lastNow = -1.0;   // reading of the previous frame call that passed the input checks

    struct Tick {
        double time;
        double step;
    };

    // A pause longer than this restarts the effect's time at 0.
    static constexpr double kRestartGap = 1.0;
    static constexpr double kMaxStep = 0.25;
    static constexpr double kFirstStep = 1.0 / 60.0;

    Tick advance(double now);
};

// Seconds on the process-wide steady clock; the epoch is taken by the first call.
double clockNowSeconds();

}  // namespace fx
