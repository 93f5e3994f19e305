// The depth worker's render-thread side against a headless GL context: when
// read-backs start, that frames are dropped and never queued while the
// worker is occupied, teardown in the middle of a frame, the failure paths,
// and what the look sees. A stand-in network keeps the worker quick; the
// real one is exercised by depth_worker_test and depth_scenes_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/harness_contract.h"
#include "base/log.h"
#include "depth_test_support.h"
#include "fx/depth_map.h"
#include "gl/gl_state.h"
#include "gl/texture.h"
#include "host/texture_probe.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/render_thread_memory.h"
#include "tests/support/log_capture.h"

namespace fx {

struct DepthMapTestAccess {
    static float hasDepthUniform(DepthMap& look) {
        float value = -1.0f;
        glGetUniformfv(look.program.id, glGetUniformLocation(look.program.id, "uHasDepth"), &value);
        return value;
    }
};

}  // namespace fx

namespace {

using Access = fx::DepthTestAccess;
using depthtest::eventually;

// The host's picture: `top` over the upper half, `bottom` over the lower,
// uploaded bottom row first as GL expects.
struct Picture {
    int width, height;
    uint8_t top[3], bottom[3];
};

class DepthPipeline : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        useInput({64, 36, {90, 90, 90}, {90, 90, 90}});
    }
    void TearDown() override {
        input.release();
        output.release();
        resetGlState();
        fx::setHostLogCallback(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    void useInput(const Picture& picture) {
        std::vector<uint8_t> rgba(static_cast<size_t>(picture.width * picture.height) * 4);
        for (int y = 0; y < picture.height; ++y) {
            const uint8_t* colour = y < picture.height / 2 ? picture.bottom : picture.top;
            for (int x = 0; x < picture.width; ++x) {
                uint8_t* px = &rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
                std::copy(colour, colour + 3, px);
                px[3] = 255;
            }
        }
        input.release();
        ASSERT_TRUE(input.create(picture.width, picture.height, GL_RGBA8, Filter::Linear, Wrap::Clamp, rgba.data()));
        ASSERT_TRUE(output.ensure(picture.width, picture.height, GL_RGBA8, Filter::Nearest, Wrap::Clamp));
    }

    // One rendered frame; the flush stands for the host presenting it, which
    // is what lets the read-back's fence complete.
    void frame(fx::Depth& depth, double time) {
        depth.update(input.id, 1.0f, 1.0f, time, output.framebuffer);
        glFlush();
    }

    static bool fenceSignalled(const fx::Depth& depth) {
        GLsync fence = Access::fence(depth);
        if (fence == nullptr) return true;
        GLint status = GL_UNSIGNALED;
        glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
        return status == GL_SIGNALED;
    }

    // Waits, without rendering, until the GPU has finished the read-back in
    // flight and the worker has no frame: whatever the next frame does then
    // follows from the rules alone, not from the threads' timing.
    static void settle(fx::Depth& depth) {
        ASSERT_TRUE(eventually([&] {
            const Access::Flags f = Access::flags(depth);
            return fenceSignalled(depth) && !f.framePending && !f.busy;
        }));
    }

    // Frames at `time` until the worker holds the first read-back.
    void untilWorkerHasAFrame(fx::Depth& depth, double time, depthtest::Gate& gate) {
        ASSERT_TRUE(eventually([&] {
            frame(depth, time);
            return gate.entries() == 1;
        }));
    }

    GlTexture input;
    RenderTarget output;
    nn::ModelDescriptor standIn = depthtest::redIsDistance().descriptor();
};

TEST_F(DepthPipeline, FirstUpdateStartsWorkerAndReadbackDepthComesAfterTheUpload) {
    fx::Depth depth;
    depth.seam.model = &standIn;
    ASSERT_TRUE(depth.initGL());
    EXPECT_EQ(Access::lastReadbackTime(depth), -1.0);

    frame(depth, 0.0);
    EXPECT_TRUE(Access::workerStarted(depth));
    EXPECT_NE(Access::fence(depth), nullptr) << "a read-back is in flight";
    EXPECT_EQ(Access::lastReadbackTime(depth), 0.0);
    EXPECT_FALSE(depth.hasDepthMap());

    // Same frame time: nothing new is due, only the pipeline moves on.
    ASSERT_TRUE(eventually([&] {
        frame(depth, 0.0);
        return Access::flags(depth).resultSerial == 1;
    }));
    const bool uploadedInThatFrame = Access::uploadedSerial(depth) == 1;
    EXPECT_EQ(depth.hasDepthMap(), uploadedInThatFrame) << "depth only with an uploaded map";
    frame(depth, 0.0);
    EXPECT_TRUE(depth.hasDepthMap());
    EXPECT_EQ(Access::uploadedSerial(depth), 1u);
    depth.deinitGL();
}

struct CadenceCase {
    const char* name;
    std::vector<double> times;
    std::vector<double> starts;  // frame times at which a read-back starts
};

// Between frames the pipeline is let to run empty, so the starts follow
// from the times alone.
TEST_F(DepthPipeline, ReadbacksStartAtMostEveryEighthOfASecondOfFrameTime) {
    const CadenceCase cases[] = {
        {"frames 0.05 s apart: every third", {0.0, 0.05, 0.10, 0.15, 0.20, 0.25, 0.30, 0.35}, {0.0, 0.15, 0.30}},
        {"exactly 0.125 s is due", {2.0, 2.0625, 2.125, 2.1875}, {2.0, 2.125}},
        {"time jumps back: at once", {5.0, 5.05, 1.0, 1.05, 1.10, 1.125}, {5.0, 1.0, 1.125}},
        {"frames without the effect in between", {0.0, 0.05, 3.0, 3.05, 3.10}, {0.0, 3.0}},
    };
    for (const CadenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fx::Depth depth;
        depth.seam.model = &standIn;
        ASSERT_TRUE(depth.initGL());
        std::vector<double> starts;
        for (double time : c.times) {
            const double before = Access::lastReadbackTime(depth);
            frame(depth, time);
            if (Access::lastReadbackTime(depth) != before) {
                starts.push_back(time);
                EXPECT_NE(Access::fence(depth), nullptr) << "at " << time;
            }
            settle(depth);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_TRUE(depth.hasDepthMap());
        depth.deinitGL();
    }
}

// 200 frames while the worker sits inside a frame: each frame call returns,
// the read-back that completes meanwhile is dropped, none starts, and once
// the worker is let go it publishes exactly the one frame it had.
TEST_F(DepthPipeline, RenderThreadNeverWaitsForABusyWorker) {
    useInput({320, 180, {90, 90, 90}, {90, 90, 90}});
    depthtest::Gate gate;
    fx::Depth depth;
    depth.seam.model = &standIn;
    depth.seam.insideRun = gate.hook();
    const depthtest::Gate::OpenOnExit release{gate};
    ASSERT_TRUE(depth.initGL());

    frame(depth, 0.0);  // starts the worker and a read-back of the grey input
    ASSERT_NE(Access::fence(depth), nullptr);
    // Meanwhile the worker gets a frame of its own: red rising left to
    // right, so its map (bright left, dark right) tells it from the grey one.
    std::vector<uint8_t> ramp = depthtest::uniformFrame(0, 0, 0);
    for (int p = 0; p < fx::kDepthPixels; ++p) ramp[static_cast<size_t>(p) * 4] = p % fx::kDepthSize < 112 ? 0 : 255;
    Access::handOver(depth, ramp);
    ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
    ASSERT_TRUE(eventually([&] { return fenceSignalled(depth); }));

    double time = 0.0;
    for (int i = 0; i < 200; ++i) {
        time += 0.05;
        frame(depth, time);
        const Access::Flags f = Access::flags(depth);
        ASSERT_FALSE(f.framePending) << "frame " << i << ": a read-back was queued behind the busy worker";
        ASSERT_TRUE(f.busy) << "frame " << i;
        ASSERT_EQ(Access::fence(depth), nullptr) << "frame " << i << ": a read-back started while busy";
        ASSERT_EQ(Access::lastReadbackTime(depth), 0.0) << "frame " << i;
        ASSERT_EQ(f.resultSerial, 0u) << "frame " << i;
    }
    EXPECT_FALSE(depth.hasDepthMap());

    gate.open();
    ASSERT_TRUE(eventually([&] { return Access::flags(depth).resultSerial == 1 && !Access::flags(depth).busy; }));
    EXPECT_EQ(gate.entries(), 1) << "frames taken";
    const std::vector<uint8_t> map = Access::published(depth);
    ASSERT_EQ(map.size(), static_cast<size_t>(fx::kDepthPixels));
    EXPECT_EQ(map[100 * fx::kDepthSize + 10], 255) << "the handed-over frame, not the dropped read-back";
    EXPECT_EQ(map[100 * fx::kDepthSize + 200], 0);

    // The pipeline picks up again with the next frame that is due.
    frame(depth, time + 0.05);
    EXPECT_TRUE(depth.hasDepthMap());
    EXPECT_EQ(Access::lastReadbackTime(depth), time + 0.05);
    depth.deinitGL();
}

TEST_F(DepthPipeline, TeardownInsideAFrameWaitsForItAndTheNextInitUploadsIt) {
    depthtest::Gate gate;
    fx::Depth depth;
    depth.seam.model = &standIn;
    depth.seam.insideRun = gate.hook();
    const depthtest::Gate::OpenOnExit release{gate};
    ASSERT_TRUE(depth.initGL());
    untilWorkerHasAFrame(depth, 0.0, gate);

    // The gate opens only once teardown has asked the worker to stop, so the
    // teardown is certainly waiting on a frame in progress.
    std::thread opener([&] {
        eventually([&] { return Access::flags(depth).stopRequested; });
        gate.open();
    });
    depth.deinitGL();
    opener.join();
    const Access::Flags f = Access::flags(depth);
    EXPECT_EQ(f.resultSerial, 1u) << "the frame in progress was published";
    EXPECT_FALSE(f.stopRequested);
    EXPECT_FALSE(f.framePending);
    EXPECT_FALSE(f.busy);
    EXPECT_FALSE(Access::workerStarted(depth));
    EXPECT_FALSE(Access::glReady(depth));
    EXPECT_FALSE(depth.hasDepthMap());

    ASSERT_TRUE(depth.initGL());
    frame(depth, 10.0);
    EXPECT_TRUE(depth.hasDepthMap()) << "the last published map is uploaded at once";
    host::Image uploaded;
    std::string error;
    ASSERT_TRUE(host::readGreyTexture(depth.depthTextureName(), uploaded, error)) << error;
    const std::vector<uint8_t> published = Access::published(depth);
    ASSERT_EQ(uploaded.width, fx::kDepthSize);
    for (int row = 0; row < fx::kDepthSize; row += 37) {
        for (int x = 0; x < fx::kDepthSize; x += 41) {
            ASSERT_EQ(uploaded.rgba[(static_cast<size_t>(row) * fx::kDepthSize + x) * 4],
                      published[static_cast<size_t>(fx::kDepthSize - 1 - row) * fx::kDepthSize + x])
                << "row " << row << " from the top, x " << x;
        }
    }
    depth.deinitGL();
}

// A worker that cannot load its network ends; the render thread starts
// another a second or so of frames later, and another, logging the failure
// once for the whole run of them. Meanwhile the frame handed over waits and
// no read-back is made; once a load works, the map comes.
TEST_F(DepthPipeline, AWorkerThatCannotLoadItsNetworkIsStartedAgainAndSaysSoOnce) {
    struct LoadCase {
        const char* name;
        int32_t opCount;        // of the stand-in model: 0 is a model the load refuses
        int32_t kernelHeight;   // -1: a weight count the load throws on
        int failingStarts;      // the first starts whose load throws before it begins; -1: the model decides
        const char* line;
    };
    const LoadCase cases[] = {
        {"load reports failure", 0, 1, -1, "depth model failed to load"},
        {"load throws", 1, -1, -1, "depth analysis stopped (exception)"},
        {"the first two loads throw", 1, 1, 2, "depth analysis stopped (exception)"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const depthtest::StandInModel stand(depthtest::kHalfOne, 0, 0, c.kernelHeight);
        const nn::ModelDescriptor model = stand.descriptor(c.opCount);
        log_capture::take();
        fx::setHostLogCallback(log_capture::collect);
        fx::Depth depth;
        depth.seam.model = &model;
        std::atomic<int> starts{0};
        depth.seam.beforeLoad = [&starts, c] {
            if (starts.fetch_add(1) < c.failingStarts) throw std::bad_alloc();
        };
        ASSERT_TRUE(depth.initGL());

        double time = 0.0;
        if (c.failingStarts < 0) {
            ASSERT_TRUE(eventually([&] {
                frame(depth, time);
                time += 0.05;
                return starts.load() >= 3 && Access::flags(depth).framePending;
            })) << "workers started again after each failure";
            fx::flushLog();
            EXPECT_EQ(log_capture::take(), std::vector<std::string>{c.line}) << "once for the run of failures";
            const Access::Flags f = Access::flags(depth);
            EXPECT_TRUE(f.framePending) << "the frame handed over stays";
            EXPECT_FALSE(f.busy);
            EXPECT_EQ(Access::lastReadbackTime(depth), 0.0) << "no read-back after the first";
            EXPECT_EQ(Access::fence(depth), nullptr);
            EXPECT_FALSE(depth.hasDepthMap());
        } else {
            ASSERT_TRUE(eventually([&] {
                frame(depth, time += 0.05);
                return depth.hasDepthMap();
            })) << "the map comes from the first worker that loads";
            EXPECT_EQ(starts.load(), c.failingStarts + 1);
            fx::flushLog();
            EXPECT_EQ(log_capture::take(), std::vector<std::string>{c.line}) << "once for the run of failures";
        }

        depth.stop();
        const Access::Flags stopped = Access::flags(depth);
        EXPECT_FALSE(stopped.stopRequested);
        EXPECT_FALSE(stopped.framePending);
        EXPECT_FALSE(stopped.busy);
        depth.deinitGL();
        fx::flushLog();
        EXPECT_TRUE(log_capture::take().empty());
    }
}

// A network run that throws ends that worker with one line; the render
// thread never waits for it and starts another, which analyses again. A
// run that throws every time keeps the log at that one line and the look
// without a map; one that threw once gives the map on the next worker.
TEST_F(DepthPipeline, ANetworkRunThatThrowsEndsThatWorkerAndTheNextOneAnalysesAgain) {
    struct ThrowCase {
        const char* name;
        int throws;  // -1: every run
    };
    const ThrowCase cases[] = {{"every run throws", -1}, {"the first run throws", 1}};
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture::take();
        fx::setHostLogCallback(log_capture::collect);
        fx::Depth depth;
        depth.seam.model = &standIn;
        std::atomic<int> runs{0};
        std::atomic<int> starts{0};
        depth.seam.beforeLoad = [&starts] { starts.fetch_add(1); };
        depth.seam.insideRun = [&runs, c] {
            const int run = runs.fetch_add(1);
            if (c.throws < 0 || run < c.throws) throw std::bad_alloc();
        };
        ASSERT_TRUE(depth.initGL());

        double time = 0.0;
        if (c.throws < 0) {
            ASSERT_TRUE(eventually([&] {
                frame(depth, time += 0.05);
                return runs.load() >= 3 && !Access::flags(depth).busy;
            })) << "every new worker runs the network again";
            EXPECT_EQ(starts.load(), runs.load()) << "each worker ends with its exception";
            EXPECT_EQ(Access::flags(depth).resultSerial, 0u);
            EXPECT_FALSE(depth.hasDepthMap()) << "the look goes on without a map";
        } else {
            ASSERT_TRUE(eventually([&] {
                frame(depth, time += 0.05);
                return depth.hasDepthMap();
            })) << "the next worker's map";
            EXPECT_EQ(starts.load(), 2);
        }
        fx::flushLog();
        EXPECT_EQ(log_capture::take(), std::vector<std::string>{"depth analysis stopped (exception)"});

        depth.stop();
        depth.deinitGL();
        fx::flushLog();
        EXPECT_TRUE(log_capture::take().empty()) << "one line per run of failures";
    }
}

// Memory running out on the render thread where a frame needs it: the
// frame call returns normally without that read-back or that thread, the
// pack buffer is neither left mapped nor bound, and the map comes once
// memory is there again.
TEST_F(DepthPipeline, OutOfMemoryOnTheRenderThreadCostsFramesAndNothingElse) {
    const testsupport::RenderThreadAllocation cases[] = {
        // The hand-over bytes, allocated while the pack buffer would be mapped.
        {"the read-back's hand-over bytes", fx::kDepthFrameBytes, nullptr},
        // The first allocation of the first frame: the worker thread's state.
        {"the worker thread", 0, "cannot start depth thread"},
    };
    for (const testsupport::RenderThreadAllocation& c : cases) {
        fx::Depth depth;
        depth.seam.model = &standIn;
        ASSERT_TRUE(depth.initGL());
        double time = 0.0;
        testsupport::expectOnlyFramesLost(
            c, 2000,
            [&] {
                frame(depth, time += 0.05);
                glFinish();
            },
            [&] { return std::vector<GLuint>{Access::packBuffer(depth)}; },
            [&] {
                return eventually([&] {
                    frame(depth, time += 0.05);
                    return depth.hasDepthMap();
                });
            });
        depth.deinitGL();
    }
}

// The map stands upright through the reduction, the read-back and the
// upload: the picture's red upper half is far (dark), its lower half near.
TEST_F(DepthPipeline, MapIsUprightFromPictureToTexture) {
    useInput({64, 36, {220, 40, 40}, {30, 40, 40}});
    fx::Depth depth;
    depth.seam.model = &standIn;
    ASSERT_TRUE(depth.initGL());
    ASSERT_TRUE(eventually([&] {
        frame(depth, 0.0);
        return depth.hasDepthMap();
    }));
    host::Image map;
    std::string error;
    ASSERT_TRUE(host::findLabelledTexture(contract::kDepthMapLabel) == depth.depthTextureName());
    ASSERT_TRUE(host::readGreyTexture(depth.depthTextureName(), map, error)) << error;
    ASSERT_EQ(map.width, fx::kDepthSize);
    ASSERT_EQ(map.height, fx::kDepthSize);
    for (int row : {0, 50, 100, 124, 173, 223}) {
        for (int x : {0, 111, 223}) {
            const int expected = row < 112 ? 0 : 255;
            EXPECT_EQ(map.rgba[(static_cast<size_t>(row) * fx::kDepthSize + x) * 4], expected)
                << "row " << row << " from the top, x " << x;
        }
    }
    depth.deinitGL();
}

// What the look's shader is told: no depth on the first frames, depth from
// the frame after the first upload, never with a worker that cannot load.
TEST_F(DepthPipeline, LookUsesTheDepthMapOnceOneIsUploaded) {
    const depthtest::StandInModel noOps(depthtest::kHalfOne, 0, 0);
    const nn::ModelDescriptor failing = noOps.descriptor(0);
    struct Case {
        const char* name;
        const nn::ModelDescriptor* model;
        bool depthArrives;
    };
    for (const Case& c : {Case{"working network", &standIn, true}, Case{"network fails to load", &failing, false}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fx::DepthMap> look(static_cast<fx::DepthMap*>(createDepthMap()));
        // The depth analysis as the frame pipeline runs it for the look.
        fx::Depth depth;
        depth.seam.model = c.model;
        ASSERT_TRUE(depth.initGL());
        ASSERT_TRUE(look->initGL());
        const float params[8] = {0.5f, 0.25f, 0.6f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
        fx::SubjectGeometry geometry;
        fx::FrameState state;
        state.width = 64;
        state.height = 36;
        state.inputTexture = input.id;
        state.geometry = &geometry;
        state.outputFramebuffer = output.framebuffer;
        state.paramValues = params;
        state.depth = &depth;

        auto renderFrame = [&] {
            depth.update(state.inputTexture, 1.0f, 1.0f, state.time, state.outputFramebuffer);
            look->render(state);
            glFlush();
            state.time += 0.05;
            return fx::DepthMapTestAccess::hasDepthUniform(*look);
        };
        EXPECT_EQ(renderFrame(), 0.0f) << "first frame";
        if (c.depthArrives) {
            ASSERT_TRUE(eventually([&] {
                const float hasDepth = renderFrame();
                EXPECT_EQ(hasDepth, depth.hasDepthMap() ? 1.0f : 0.0f) << "at " << state.time;
                return hasDepth == 1.0f;
            }));
        } else {
            for (int i = 0; i < 40; ++i) EXPECT_EQ(renderFrame(), 0.0f) << "frame " << i + 1;
        }
        look->deinitGL();
        depth.deinitGL();
    }
}

}  // namespace
