#include "analysis/worker_seam.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "nn/models.h"

namespace fx {
namespace {

std::atomic<int> extraMilliseconds{0};

// One slot per embedded network, matched by address.
std::array<std::pair<const nn::ModelDescriptor*, std::atomic<const nn::ModelDescriptor*>>, 4> standIns{{
    {&nn::kModelPersonSquare, nullptr},
    {&nn::kModelPersonWide, nullptr},
    {&nn::kModelFace, nullptr},
    {&nn::kModelDepth, nullptr},
}};

}  // namespace

void setExtraNetworkMillisecondsForTesting(int milliseconds) { extraMilliseconds.store(milliseconds); }

void setStandInNetworkForTesting(const nn::ModelDescriptor& shipped, const nn::ModelDescriptor* standIn) {
    for (auto& slot : standIns) {
        if (slot.first == &shipped) slot.second.store(standIn);
    }
}

void spendExtraNetworkTime() {
    const int milliseconds = extraMilliseconds.load(std::memory_order_relaxed);
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const nn::ModelDescriptor& networkInUse(const nn::ModelDescriptor& shipped) {
    for (const auto& slot : standIns) {
        if (slot.first != &shipped) continue;
        const nn::ModelDescriptor* standIn = slot.second.load();
        return standIn != nullptr ? *standIn : shipped;
    }
    return shipped;
}

}  // namespace fx
