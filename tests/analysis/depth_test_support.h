// What the depth worker's tests share: a view of its private state, small
// stand-in networks for the worker seam, a gate that holds the worker inside
// a frame, and a bounded wait for the worker's progress.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/depth.h"
#include "nn/model.h"
#include "tests/support/stand_in_network.h"

namespace fx {

// Reaches the worker's state the way the render thread and the worker do:
// under the mutex for the shared fields.
struct DepthTestAccess {
    struct Flags {
        bool stopRequested, framePending, busy;
        uint32_t resultSerial;
    };
    static Flags flags(Depth& d) {
        std::lock_guard<std::mutex> lock(d.mutex);
        return {d.stopRequested, d.framePending, d.busy, d.resultSerial};
    }
    static std::vector<uint8_t> published(Depth& d) {
        std::lock_guard<std::mutex> lock(d.mutex);
        return d.depthBytes;
    }
    static std::vector<uint8_t> pendingFrame(Depth& d) {
        std::lock_guard<std::mutex> lock(d.mutex);
        return d.frameBytes;
    }
    // Hands over a frame as the render thread does after a read-back.
    static void handOver(Depth& d, const std::vector<uint8_t>& rgba) {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.frameBytes = rgba;
            d.framePending = true;
        }
        d.wake.notify_one();
    }
    static bool startWorker(Depth& d) { return d.startWorker(); }
    static bool workerStarted(const Depth& d) { return d.thread.joinable(); }
    static GLsync fence(const Depth& d) { return d.readback.fence(0); }
    static GLuint packBuffer(const Depth& d) { return d.readback.buffer(0); }
    static double lastReadbackTime(const Depth& d) { return d.lastReadbackTime; }
    static uint32_t uploadedSerial(const Depth& d) { return d.uploadedSerial; }
    static bool glReady(const Depth& d) { return d.glReady; }
};

}  // namespace fx

namespace depthtest {

// Waits for the worker thread; the limit only keeps a broken build from
// hanging, it is no speed requirement (sanitiser builds are slow).
inline bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the worker inside a frame until the test opens it; counts entries.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        opened.wait(lock, [this] { return isOpen; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }
    int entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    std::function<void()> hook() {
        return [this] { pass(); };
    }

    // Declared after the worker it holds: opens the gate before the worker
    // is joined, so a failed assertion ends the test instead of hanging it.
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() { gate.open(); }
    };

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
    int entered = 0;
};

// The depth network's stand-in: one 1x1 convolution at 224 x 224.
struct StandInModel : nn::test::StandInNetwork {
    StandInModel(uint16_t r, uint16_t g, uint16_t b, int32_t kernelHeight = 1)
        : StandInNetwork(fx::kDepthSize, fx::kDepthSize, r, g, b, kernelHeight) {}
};

using nn::test::kHalfOne;

// Larger red = farther: a picture's red channel becomes its distance.
inline const StandInModel& redIsDistance() {
    static const StandInModel model(kHalfOne, 0, 0);
    return model;
}

// RGBA8 read-back frame of one colour.
inline std::vector<uint8_t> uniformFrame(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> frame(fx::kDepthFrameBytes);
    for (int i = 0; i < fx::kDepthPixels; ++i) {
        frame[i * 4 + 0] = r;
        frame[i * 4 + 1] = g;
        frame[i * 4 + 2] = b;
        frame[i * 4 + 3] = 255;
    }
    return frame;
}

}  // namespace depthtest
