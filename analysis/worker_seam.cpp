#include "analysis/worker_seam.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace fx {
namespace {

std::atomic<int> extraMilliseconds{0};
std::atomic<bool> motionCompensation{true};

// Stand-ins by the address of the network they replace; slots are taken as
// tests name networks, so nothing here refers to the embedded tables.
struct StandIn {
    std::atomic<const nn::ModelDescriptor*> shipped{nullptr};
    std::atomic<const nn::ModelDescriptor*> standIn{nullptr};
};
std::array<StandIn, 8> standIns;

}  // namespace

void setExtraNetworkMillisecondsForTesting(int milliseconds) { extraMilliseconds.store(milliseconds); }

void setStandInNetworkForTesting(const nn::ModelDescriptor& shipped, const nn::ModelDescriptor* standIn) {
    for (StandIn& slot : standIns) {
        if (slot.shipped.load() == &shipped) {
            slot.standIn.store(standIn);
            return;
        }
    }
    if (standIn == nullptr) return;
    for (StandIn& slot : standIns) {
        // A failed exchange overwrites `empty` with the slot's occupant, so it must be null again
        // for each slot.
        const nn::ModelDescriptor* empty = nullptr;
        if (slot.shipped.compare_exchange_strong(empty, &shipped)) {
            slot.standIn.store(standIn);
            return;
        }
    }
}

void setMotionCompensationForTesting(bool on) { motionCompensation.store(on); }

bool motionCompensationOn() { return motionCompensation.load(std::memory_order_relaxed); }

void spendExtraNetworkTime() {
    const int milliseconds = extraMilliseconds.load(std::memory_order_relaxed);
    // Zero or a negative value skips the sleep.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const nn::ModelDescriptor& networkInUse(const nn::ModelDescriptor& shipped) {
    for (const StandIn& slot : standIns) {
        if (slot.shipped.load() != &shipped) continue;
        // Null after a reset, or briefly between a slot's claim and its store.
        const nn::ModelDescriptor* standIn = slot.standIn.load();
        return standIn != nullptr ? *standIn : shipped;
    }
    return shipped;
}

}  // namespace fx
