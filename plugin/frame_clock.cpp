/*
 * Turns clock readings in seconds into an effect's running time and a step between 0 and 0.25.
 */
#include "plugin/frame_clock.h"

#include <algorithm>
#include <chrono>

namespace fx {

FrameClock::Tick FrameClock::advance(double now) {
    double step = kFirstStep;
    if (timeBase < 0.0) {
        timeBase = now;
    } else {
        const double gap = now - lastNow;
        // Readings 10.0 then 12.0: the gap of 2.0 restarts time at 0, while the step is capped at
        // 0.25.
        if (gap > kRestartGap) timeBase = now;
        step = gap <= 0.0 ? 0.0 : std::min(gap, kMaxStep);
    }
    lastNow = now;
    return {now - timeBase, step};
}

double clockNowSeconds() {
    using Clock = std::chrono::steady_clock;
    // Taken before the reading below, so the first result cannot be negative.
    static const int64_t clockEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    const int64_t reading =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return static_cast<double>(reading - clockEpoch) / 1000000000.0;
}

}  // namespace fx
