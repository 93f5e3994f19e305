#include "analysis/worker_seam.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fx {
namespace {

std::atomic<int> extraMilliseconds{0};

}  // namespace

void setExtraNetworkMillisecondsForTesting(int milliseconds) { extraMilliseconds.store(milliseconds); }

void spendExtraNetworkTime() {
    const int milliseconds = extraMilliseconds.load(std::memory_order_relaxed);
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace fx
