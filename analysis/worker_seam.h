// A process-wide slow-down of every analysis network run, so a benchmark can
// show that frame calls never wait for the workers however slow they get.
// Hidden like everything but the two entry points: no host can reach it.
#pragma once

namespace fx {

void setExtraNetworkMillisecondsForTesting(int milliseconds);

// Worker threads, right after a network run: sleeps the extra time, if any.
void spendExtraNetworkTime();

}  // namespace fx
