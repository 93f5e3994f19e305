// What the render thread needs around the analysis workers: handing a
// read-back over, and starting a worker again after it could not start or
// ended by itself; and what the workers need to say so once.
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

// Worker threads. The line a worker logs as it ends because it cannot go on
// is logged once per run of such endings: workers started again every
// second that all fail the same way say so once, not every second. The
// workers of one instance run one after another (each is joined before the
// next starts), so the flag needs no lock.
class EndingLine {
public:
    void log(const char* line) {
        if (!logged) logMessage("%s", line);
        logged = true;
    }
    // This worker got past what ended the ones before it.
    void recovered() { logged = false; }

private:
    bool logged = false;
};

}  // namespace fx
