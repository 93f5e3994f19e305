// The person analysis over a moving picture: the 18-frame sequence presented
// to fx::Subject at 30 frames a second of real time, as a host's render
// thread would. Measures how steady the published masks are from one result
// to the next and how many frames the shown mask lags the frame it was
// computed from, following every read-back from submission to take-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "analysis/subject.h"
#include "gl/texture.h"
#include "tests/support/gl_fixture.h"
#include "host/image.h"

namespace fx {

// What the render thread's bookkeeping and the hand-off record hold, read
// between two updates: enough to tell which frame each result came from.
struct SubjectTestAccess {
    struct Handoff {
        bool pending = false;
        bool busy = false;
        uint64_t resultSerial = 0;
        uint64_t takenSerial = 0;
    };

    static Handoff handoff(Subject& subject) {
        std::lock_guard<std::mutex> lock(subject.mutex);
        return {subject.framePending, subject.busy, subject.resultSerial, subject.takenSerial};
    }
    static GLsync fence(const Subject& subject, int buffer) { return subject.readbacks.fence(buffer); }
    static double lastSubmitTime(const Subject& subject) { return subject.lastSubmitTime; }
    static const GlTexture& networkMask(const Subject& subject) { return subject.networkMask; }
    static PictureRegion maskRegion(const Subject& subject) { return subject.maskRegion; }
};

}  // namespace fx

namespace {

using Access = fx::SubjectTestAccess;

const std::string kSequenceDir = std::string(QORFX_SHARED_DIR) + "/testdata/sequence/s01_frames_960x540/";
constexpr int kSequenceFrames = 18;
constexpr double kFrameStep = 1.0 / 30.0;
// The full-resolution mask is not what is measured; a small one keeps each
// frame's GPU work well inside its 33 ms on a software rasteriser.
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 180;
// Bound on one presentation, for a stuck worker: generous, because under the
// sanitizers the network runs many times slower than in a release build.
constexpr double kRunLimitSeconds = 300.0;

// The bytes of a single-channel texture, rows bottom-up.
std::vector<uint8_t> readMask(const GlTexture& texture) {
    std::vector<uint8_t> bytes(static_cast<size_t>(texture.width) * texture.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return bytes;
}

// The network's mask covers the part of the picture it analysed, which
// changes when the analysis zooms: compared on one grid over the whole
// picture, nearest cell, nobody outside the region.
constexpr int kCompareWidth = 256;
constexpr int kCompareHeight = 144;

std::vector<uint8_t> maskInPicture(const std::vector<uint8_t>& grid, int width, int height,
                                   const fx::PictureRegion& region) {
    std::vector<uint8_t> out(static_cast<size_t>(kCompareWidth) * kCompareHeight, 0);
    for (int y = 0; y < kCompareHeight; ++y) {
        for (int x = 0; x < kCompareWidth; ++x) {
            const float u = ((static_cast<float>(x) + 0.5f) / kCompareWidth - region.x) / region.w;
            const float v = ((static_cast<float>(y) + 0.5f) / kCompareHeight - region.y) / region.h;
            if (u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f) continue;
            const int gx = std::min(width - 1, static_cast<int>(u * static_cast<float>(width)));
            const int gy = std::min(height - 1, static_cast<int>(v * static_cast<float>(height)));
            out[static_cast<size_t>(y) * kCompareWidth + x] = grid[static_cast<size_t>(gy) * width + gx];
        }
    }
    return out;
}

double maskIou(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t both = 0;
    size_t either = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        both += a[i] >= 128 && b[i] >= 128;
        either += a[i] >= 128 || b[i] >= 128;
    }
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

struct TakenResult {
    int sourceFrame;  // the frame whose read-back the worker analysed
    int shownFrame;   // the frame whose update took the result over and drew it
    std::vector<uint8_t> mask;  // in picture coordinates, rows bottom-up
};

// Follows each read-back buffer from its submission to its collection, and
// each hand-over to the result it became (the worker analyses hand-overs one
// at a time, in order, and publishes one result for each).
//
// Fence handles cannot tell buffers apart: a fence deleted on collection and
// the one created by the next submission may share an address. What is known
// for sure is which buffers are busy (fence set) before and after an update,
// and whether it submitted (lastSubmitTime moved). The commands of one
// context complete in order, so when a buffer is collected every older one in
// flight is collected in the same update: the collected buffers are the
// oldest ones, and their number follows from the busy sets.
class ReadbackTracker {
public:
    void before(fx::Subject& subject) {
        handoffBefore = Access::handoff(subject);
        submitTimeBefore = Access::lastSubmitTime(subject);
    }

    // After the update of frame `frame`.
    void after(fx::Subject& subject, int frame) {
        const Access::Handoff now = Access::handoff(subject);
        bool busyAfter[fx::kReadbackRing] = {};
        for (int i = 0; i < fx::kReadbackRing; ++i) busyAfter[i] = Access::fence(subject, i) != nullptr;
        const bool submitted = Access::lastSubmitTime(subject) != submitTimeBefore;

        // Buffers free before the update, and in-flight ones gone after it.
        int lowestFree = fx::kReadbackRing;
        bool submittedIntoFree = false;
        for (int i = 0; i < fx::kReadbackRing; ++i) {
            if (isInFlight(i)) continue;
            lowestFree = std::min(lowestFree, i);
            submittedIntoFree = submittedIntoFree || busyAfter[i];
        }
        size_t collectedCount = 0;
        for (const InFlight& entry : inFlight) collectedCount += busyAfter[entry.buffer] ? 0 : 1;
        if (submitted && !submittedIntoFree) ++collectedCount;  // collected and at once reused
        ASSERT_LE(collectedCount, inFlight.size()) << "frame " << frame;
        const std::vector<InFlight> collected(inFlight.begin(), inFlight.begin() + static_cast<long>(collectedCount));
        inFlight.erase(inFlight.begin(), inFlight.begin() + static_cast<long>(collectedCount));
        for (const InFlight& entry : inFlight)
            ASSERT_TRUE(busyAfter[entry.buffer]) << "buffer " << entry.buffer << " completed out of order";

        // Only the lowest collected buffer can be handed over, and only to an
        // idle worker: pending after the update, or already taken by the
        // worker (busy again, or a result newer than before).
        const InFlight* lowestCollected = nullptr;
        for (const InFlight& entry : collected)
            if (lowestCollected == nullptr || entry.buffer < lowestCollected->buffer) lowestCollected = &entry;
        const bool workerMoved = now.resultSerial > handoffBefore.resultSerial;
        const bool handedOver = lowestCollected != nullptr && !handoffBefore.pending &&
                                (now.pending || (now.busy && (!handoffBefore.busy || workerMoved)) ||
                                 (!handoffBefore.busy && workerMoved));
        if (handedOver) handedFrames.push_back(lowestCollected->frame);

        if (submitted) {
            // Into the lowest buffer free after the collection.
            int buffer = lowestFree;
            for (const InFlight& entry : collected) buffer = std::min(buffer, entry.buffer);
            ASSERT_LT(buffer, fx::kReadbackRing) << "frame " << frame;
            ASSERT_TRUE(busyAfter[buffer]) << "frame " << frame;
            inFlight.push_back({buffer, frame});
        }

        if (now.takenSerial != handoffBefore.takenSerial) {
            // Serial n is the result of hand-over n.
            ASSERT_LE(now.takenSerial, handedFrames.size()) << "a result without a hand-over at frame " << frame;
            const GlTexture& grid = Access::networkMask(subject);
            taken.push_back({handedFrames[now.takenSerial - 1], frame,
                             maskInPicture(readMask(grid), grid.width, grid.height, Access::maskRegion(subject))});
        }
        takenSerial = now.takenSerial;
    }

    // Whether a read-back of one of the first `frames` frames may still turn into a result.
    bool awaitsResultFrom(int frames) const {
        for (const InFlight& entry : inFlight)
            if (entry.frame < frames) return true;
        for (size_t n = takenSerial; n < handedFrames.size(); ++n)
            if (handedFrames[n] < frames) return true;
        return false;
    }

    std::vector<TakenResult> taken;
    std::vector<int> handedFrames;

private:
    struct InFlight {
        int buffer;
        int frame;
    };

    bool isInFlight(int buffer) const {
        return std::any_of(inFlight.begin(), inFlight.end(), [&](const InFlight& e) { return e.buffer == buffer; });
    }

    Access::Handoff handoffBefore;
    double submitTimeBefore = -1.0;
    std::vector<InFlight> inFlight;  // oldest first
    uint64_t takenSerial = 0;
};

// The sequence's frames, or false when the shared data is absent.
bool loadSequence(std::vector<host::Image>& frames, std::string& error) {
    frames.assign(kSequenceFrames, host::Image{});
    for (int k = 0; k < kSequenceFrames; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "f_%03d.png", k + 1);
        if (!host::loadImage(kSequenceDir + name, frames[static_cast<size_t>(k)], error)) return false;
    }
    return true;
}

// GL wants the bottom row first; the files list the top first. The frames
// are opaque, so premultiplied and straight are the same bytes.
void uploadPicture(const GlTexture& texture, const host::Image& picture) {
    std::vector<uint8_t> bottomUp(picture.rgba.size());
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    for (int row = 0; row < picture.height; ++row)
        std::copy_n(&picture.rgba[static_cast<size_t>(row) * rowBytes], rowBytes,
                    &bottomUp[static_cast<size_t>(picture.height - 1 - row) * rowBytes]);
    uploadTexturePixels(texture, bottomUp.data());
}

enum class Pacing {
    ThirtyFps,      // frame k at k/30 s, as a host plays the clip
    OneResultEach,  // each frame stays up (at 30 fps) until a result computed from it is shown
};

struct SequenceRun {
    std::vector<TakenResult> results;  // the first result from each shown picture, in order
    std::vector<int> pictureOfFrame;   // the sequence picture each presented frame showed
    bool complete = false;             // every read-back of the sequence came back as a result
};

// Presents the sequence to a fresh fx::Subject in Auto mode, with `now` from
// the monotonic clock as the plugin's frame clock gives it.
void presentSequence(const std::vector<host::Image>& pictures, Pacing pacing, SequenceRun& run) {
    GlTexture input;
    RenderTarget hostTarget;
    ASSERT_TRUE(input.create(pictures[0].width, pictures[0].height, GL_RGBA8, Filter::Linear, Wrap::Clamp, nullptr));
    ASSERT_TRUE(hostTarget.create(kViewWidth, kViewHeight, GL_RGBA8, Filter::Linear, Wrap::Clamp));
    fx::Subject subject;
    ASSERT_TRUE(subject.initGL());

    ReadbackTracker tracker;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int picture = -1;
    for (int frame = 0; frame * kFrameStep < kRunLimitSeconds; ++frame) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(frame * kFrameStep)));
        const bool lastShown = picture == kSequenceFrames - 1;
        bool advance = false;
        if (pacing == Pacing::ThirtyFps) {
            advance = !lastShown;
            if (lastShown && !tracker.awaitsResultFrom(kSequenceFrames)) break;
        } else {
            const bool resultOfCurrent =
                picture < 0 || (!tracker.taken.empty() && run.pictureOfFrame[static_cast<size_t>(
                                                              tracker.taken.back().sourceFrame)] == picture);
            if (resultOfCurrent && lastShown) break;
            advance = resultOfCurrent;
        }
        if (advance) uploadPicture(input, pictures[static_cast<size_t>(++picture)]);
        run.pictureOfFrame.push_back(picture);

        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        tracker.before(subject);
        subject.update(input.id, 1.0f, 1.0f, kViewWidth, kViewHeight, fx::PersonMode::Auto, 0.25f, false, now,
                       kFrameStep, hostTarget.framebuffer);
        tracker.after(subject, frame);
        if (::testing::Test::HasFatalFailure()) break;
    }
    run.complete = pacing == Pacing::ThirtyFps ? !tracker.awaitsResultFrom(kSequenceFrames)
                                               : picture == kSequenceFrames - 1;
    subject.deinitGL();
    input.release();
    hostTarget.release();

    int lastPicture = -1;
    for (TakenResult& result : tracker.taken) {
        const int shownPicture = run.pictureOfFrame[static_cast<size_t>(result.sourceFrame)];
        if (shownPicture == lastPicture) continue;
        lastPicture = shownPicture;
        run.results.push_back(std::move(result));
    }
}

// IoU of each result's mask with the one before, thresholded at 128.
std::vector<double> consecutiveIous(const SequenceRun& run) {
    std::vector<double> ious;
    for (size_t n = 1; n < run.results.size(); ++n)
        ious.push_back(maskIou(run.results[n - 1].mask, run.results[n].mask));
    return ious;
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

class SubjectSequenceTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        if (!loadSequence(pictures, error)) GTEST_SKIP() << "no test data: " << error;
    }
    std::vector<host::Image> pictures;
};

// How many frames the shown mask lags the input, and how steady consecutive
// masks are, when a host plays the clip at 30 fps. Both figures depend on
// how fast this machine runs the network, so only what holds at any speed
// is asserted.
TEST_F(SubjectSequenceTest, AtThirtyFpsEachResultIsShownFramesAfterTheFrameItCameFrom) {
    SequenceRun run;
    presentSequence(pictures, Pacing::ThirtyFps, run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(run.complete) << "results still missing after " << kRunLimitSeconds << " s";
    ASSERT_FALSE(run.results.empty());

    std::vector<double> lags;
    for (size_t n = 0; n < run.results.size(); ++n) {
        const TakenResult& result = run.results[n];
        const int lag = result.shownFrame - result.sourceFrame;
        lags.push_back(lag);
        std::printf("[ figures  ] mask from frame %2d shown from frame %2d: lag %d frames\n", result.sourceFrame + 1,
                    result.shownFrame + 1, lag);
        // A read-back is collected in a later frame than its submission:
        // the render thread never waits for the GPU or the worker.
        EXPECT_GE(lag, 1) << "frame " << result.sourceFrame + 1;
        if (n > 0) {
            EXPECT_GT(result.sourceFrame, run.results[n - 1].sourceFrame) << "results out of order";
        }
    }
    const std::vector<double> ious = consecutiveIous(run);
    const double longestLag = *std::max_element(lags.begin(), lags.end());
    const std::string iouFigure = ious.empty() ? "none (one mask)" : std::to_string(mean(ious));
    std::printf("[ figures  ] at 30 fps: %zu masks from %d frames; consecutive masks IoU mean %s; lag mean %.2f "
                "frames, longest %.0f\n",
                run.results.size(), kSequenceFrames, iouFigure.c_str(), mean(lags), longestLag);
    RecordProperty("consecutive_mask_iou_mean_30fps", iouFigure);
    RecordProperty("lag_frames_mean_30fps", std::to_string(mean(lags)));
}

// Every frame analysed once in turn, whatever the machine's speed: how much
// the published mask changes from one frame of the clip to the next.
TEST_F(SubjectSequenceTest, MasksOfConsecutiveFramesLargelyAgree) {
    SequenceRun run;
    presentSequence(pictures, Pacing::OneResultEach, run);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run.complete) << "no result for some frame within " << kRunLimitSeconds << " s";
    ASSERT_EQ(run.results.size(), static_cast<size_t>(kSequenceFrames));
    const std::vector<double> ious = consecutiveIous(run);
    for (size_t n = 0; n < ious.size(); ++n) {
        std::printf("[ figures  ] masks of pictures %2zu and %2zu: IoU %.3f\n", n + 1, n + 2, ious[n]);
        // The same two people a fraction of a second later: a mask that
        // jumped, emptied or filled the frame would share far less.
        EXPECT_GE(ious[n], 0.5) << "pictures " << n + 1 << " and " << n + 2;
    }
    std::printf("[ figures  ] one result per frame: consecutive masks IoU mean %.3f, lowest %.3f\n", mean(ious),
                *std::min_element(ious.begin(), ious.end()));
    RecordProperty("consecutive_mask_iou_mean", std::to_string(mean(ious)));
    EXPECT_GE(mean(ious), 0.8);
}

}  // namespace
