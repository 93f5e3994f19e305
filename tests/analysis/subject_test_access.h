// Reaches inside fx::Subject for tests: the hand-off record, the read-back
// ring and the render-thread steps one at a time.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/subject.h"

namespace fx {

// Static helpers that let a test play the render thread's part by hand. handOver puts a frame into
// the worker's mailbox, the wait functions poll until the worker has taken or finished it, and the
// getters copy the outcome. Fields exchanged with the worker are touched under the subject's
// mutex. The GL helpers further down take no lock here and belong on the thread that calls update.
struct SubjectTestAccess {
    static bool startWorker(Subject& s) { return s.startWorker(); }
    // A std::thread stays joinable after its function has returned, so this means started and not
    // yet joined, not still working.
    static bool workerRunning(const Subject& s) { return s.worker.joinable(); }

    // What the render thread does with a collected read-back.
    static void handOver(Subject& s, const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                         bool hasFace = false, PictureRegion roi = {}, AnalysisRequest request = {},
                         Subject::MotionCells motion = {}) {
        {
            // Pixels, description and flag change under one lock, so the worker cannot see a new
            // size with old bytes. A frame still pending is overwritten, so wait for idle between
            // frames that must each be analysed.
            std::lock_guard<std::mutex> lock(s.mutex);
            s.pendingPixels = pixels;
            // Clears whatever the previous frame left in fields not set below.
            s.pending = {};
            s.pending.width = width;
            s.pending.height = height;
            s.pending.hasFace = hasFace;
            s.pending.faceRoi = roi;
            s.pending.request = request;
            s.pending.motion = motion;
            s.framePending = true;
        }
        s.wake.notify_one();
    }

    // A motion field measured from the frame presented at `fromTime`, the
    // same (dx, dy) in each of its 2 x 2 cells, appended to a read-back's
    // bytes as the render thread reads it back; `sameScene` 0 after a cut.
    static Subject::MotionCells appendMotion(std::vector<uint8_t>& pixels, double fromTime, float dx = 0.0f,
                                             float dy = 0.0f, float sameScene = 1.0f) {
        // Adds 4 cells of 16 bytes: a 256x144 frame grows from 147456 to 147520 bytes. Pass the
        // grown vector and the returned cells to the same handOver call, since the cells describe
        // that tail.
        Subject::MotionCells cells;
        cells.columns = 2;
        cells.rows = 2;
        cells.fromTime = fromTime;
        cells.fieldColumns = 64;  // a 16:9 picture's field
        cells.fieldRows = 36;
        const float rgba[4] = {dx, dy, sameScene, 0.0f};
        for (int cell = 0; cell < 4; ++cell) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(rgba);
            pixels.insert(pixels.end(), bytes, bytes + sizeof rgba);
        }
        return cells;
    }

    static uint64_t resultSerial(Subject& s) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.resultSerial;
    }
    // Bounded: a worker that never delivers fails the test instead of hanging it.
    static bool waitForIdleAfter(Subject& s, uint64_t serial, double seconds = 30.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                // framePending covers the time between handOver and the worker's pick-up, when
                // busy alone could look idle. Serial 0 waits for idleness only, which suits frames
                // that publish nothing; serial 1 also demands a first result.
                if (s.resultSerial >= serial && !s.busy && !s.framePending) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Polls about once a millisecond, so a short frame can start and end unseen; hold the worker
    // inside the frame to rely on this.
    static bool waitUntilBusy(Subject& s, double seconds = 30.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.busy) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    struct Flags {
        bool stopRequested, framePending, busy;
    };
    static Flags flags(Subject& s) {
        // One lock for the three flags, so they belong to the same moment.
        std::lock_guard<std::mutex> lock(s.mutex);
        return {s.stopRequested, s.framePending, s.busy};
    }
    static SubjectGeometry latest(Subject& s) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.latest;
    }
    static std::vector<uint8_t> resultMask(Subject& s, int32_t& width, int32_t& height) {
        // Size and bytes are read under one lock and therefore describe the same result.
        std::lock_guard<std::mutex> lock(s.mutex);
        width = s.resultWidth;
        height = s.resultHeight;
        return s.resultMask;
    }

    static double lastSubmitTime(const Subject& s) { return s.lastSubmitTime; }
    static bool fenceInFlight(const Subject& s, int i) { return s.readbacks.inFlight(i); }
    static void setAnalysisHeight(Subject& s, int32_t height) { s.analysisHeight = height; }
    // Fills the given ring buffer directly, so a test can have two read-backs in flight before
    // calling collect.
    static bool submit(Subject& s, int buffer, uint32_t input, uint32_t framebuffer, double now) {
        return s.submitFrame(buffer, input, 1.0f, 1.0f, 64, 36, false, false, framebuffer, now);
    }
    static void collect(Subject& s) { s.collectReadbacks(); }
    static ShownGeometry& geometry(Subject& s) { return s.geometry; }
    static GlTexture& networkMask(Subject& s) { return s.networkMask; }
    static GLuint fullMask(const Subject& s) { return s.fullMask.id; }
    static GLuint readbackBuffer(const Subject& s, int i) { return s.readbacks.buffer(i); }
    // Refines what networkMask holds, so upload the bytes there first; the zero motion leaves the
    // mask unmoved.
    static void drawRefined(Subject& s, float edgeSoft, int32_t width, int32_t height) {
        s.drawMask(true, s.fullMask.id, 1.0f, 1.0f, edgeSoft, width, height, 0, s.motion.zero());
    }
    // The refined mask of `input` moved by `motion` (RG: picture fractions).
    static void drawMoved(Subject& s, GLuint input, GLuint motion, float edgeSoft, int32_t width, int32_t height,
                          GLuint framebuffer) {
        s.drawMask(true, input, 1.0f, 1.0f, edgeSoft, width, height, framebuffer, motion);
    }
    static GLuint noMotion(const Subject& s) { return s.motion.zero(); }
};

}  // namespace fx
