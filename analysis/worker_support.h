// What the render thread needs around the analysis workers: handing a
// read-back over, and starting a worker again after it could not start or
// ended by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/log.h"

namespace fx {

// Render thread, before a read-back is mapped: the hand-over bytes at
// `length`, or false when memory ran out (the frame is then dropped).
inline bool resizeOrDrop(std::vector<uint8_t>& bytes, size_t length) {
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Render thread. A worker that cannot start (no thread, no memory) or that
// ended by itself (it could not build its networks' state) is tried again a
// second or so of frames later, not on every frame; the log says so once
// per run of failures.
class WorkerRetry {
public:
    static constexpr int kFramesBetweenAttempts = 30;

    // Whether this frame may try to start the worker.
    bool due() {
        if (framesToWait == 0) return true;
        --framesToWait;
        return false;
    }
    void started() { failureLogged = false; }
    void failed(const char* message) {
        framesToWait = kFramesBetweenAttempts;
        if (!failureLogged) logMessage("%s", message);
        failureLogged = true;
    }
    void ended() { framesToWait = kFramesBetweenAttempts; }

private:
    int framesToWait = 0;
    bool failureLogged = false;
};

}  // namespace fx
