// A sloppy host: pixel-store values and buffers on the pixel unpack and pack
// bindings left behind before the plugin's frames. The plugin's uploads and
// read-backs may not depend on any of it: the frames draw what they draw in a
// clean context, with the person mask and the depth map present, leave no GL
// error, and do not crash.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/harness_contract.h"
#include "gl/gl_api.h"
#include "host/host.h"
#include "tests/support/loaded_plugin.h"

namespace {

using ffgl::kSuccess;

using contract::kDepthMapLabel;
using contract::kPersonMaskLabel;
// Not wide (the square person network, whose 256 x 256 results replace the
// 256 x 144 texture made at initialisation), and sides no multiple of 16.
constexpr int kOutputWidth = 470;
constexpr int kOutputHeight = 564;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// Generous: under the sanitizers the networks run many times slower.
constexpr auto kResultWait = std::chrono::seconds(180);
// Frames after both results are in use, so the geometry has eased in and
// later results (identical for a still picture) have been taken over too.
constexpr int kSettleFrames = 40;

// Every value the default state has, for the harness's own read-backs.
void restoreDefaultPixelStore() {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT,
                        GL_UNPACK_SKIP_IMAGES, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
                        GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_PACK_SWAP_BYTES})
        glPixelStorei(name, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// A small buffer of the host's own, left bound where the plugin uploads or reads back.
struct HostBuffer {
    GLuint name = 0;
    void bindTo(GLenum target) {
        if (name == 0) {
            glGenBuffers(1, &name);
            glBindBuffer(target, name);
            glBufferData(target, 64, nullptr, GL_STREAM_DRAW);
        }
        glBindBuffer(target, name);
    }
    void release() {
        if (name != 0) glDeleteBuffers(1, &name);
        name = 0;
    }
};

struct Leftover {
    const char* label;
    std::function<void(HostBuffer&)> leave;  // what the host sets before a frame
    bool onlyUntilFirstMask;                 // then clean frames, which must stay clean
};

// What the analyses put out and what the frame drew, once both are in use.
struct Outcome {
    host::Image output;
    host::Image mask;
    host::Image depth;
    int failedFrames = 0;
    int framesWithErrors = 0;
    int cleanFramesWithErrors = 0;
};

// Takes every error flag the frame raised.
bool anyGlError() {
    bool any = false;
    for (int flag = 0; flag < 16 && glGetError() != GL_NO_ERROR; ++flag) any = true;
    return any;
}

double meanDifference(const host::Image& a, const host::Image& b) {
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / static_cast<double>(a.rgba.size());
}

class HostLeftoverStateTest : public LoadedPluginTest {
protected:
    void SetUp() override {
        std::string error;
        host::Image photo;
        ASSERT_TRUE(host::loadImage(QORFX_SAMPLE_PORTRAIT, photo, error)) << error;
        host::premultiply(photo);
        ASSERT_TRUE(rig.create(photo, photo.width, photo.height, kOutputWidth, kOutputHeight, error)) << error;
    }
    void TearDown() override {
        restoreDefaultPixelStore();
        buffer.release();
        rig.release();
    }

    // Frames at a host's pace, the leftovers set before each, until the mask
    // and the depth map both hold results, then kSettleFrames more.
    Outcome run(const Leftover* leftover) {
        Outcome outcome;
        ffgl::InstanceHandle instance = plugin->instantiate(kOutputWidth, kOutputHeight);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) return outcome;
        const auto limit = std::chrono::steady_clock::now() + kResultWait;
        bool maskShown = false;
        int settle = kSettleFrames;
        while (settle > 0 && std::chrono::steady_clock::now() < limit) {
            const bool leaving = leftover != nullptr && !(leftover->onlyUntilFirstMask && maskShown);
            if (leaving) leftover->leave(buffer);
            outcome.failedFrames += plugin->processFrame(instance, rig.record()) == kSuccess ? 0 : 1;
            const bool error = anyGlError();
            outcome.framesWithErrors += error ? 1 : 0;
            outcome.cleanFramesWithErrors += error && !leaving ? 1 : 0;
            restoreDefaultPixelStore();
            maskShown = host::findLabelledTexture(kPersonMaskLabel) != 0;
            const bool bothIn = maskShown && host::findLabelledTexture(kDepthMapLabel) != 0;
            if (bothIn) --settle;
            std::this_thread::sleep_for(kFrameInterval);
        }
        std::string error;
        outcome.output = rig.readOutput();
        const uint32_t mask = host::findLabelledTexture(kPersonMaskLabel);
        const uint32_t depth = host::findLabelledTexture(kDepthMapLabel);
        if (mask != 0) {
            EXPECT_TRUE(host::readGreyTexture(mask, outcome.mask, error)) << error;
        }
        if (depth != 0) {
            EXPECT_TRUE(host::readGreyTexture(depth, outcome.depth, error)) << error;
        }
        EXPECT_TRUE(plugin->deinstantiate(instance));
        return outcome;
    }

    host::FrameRig rig;
    HostBuffer buffer;
};

TEST_F(HostLeftoverStateTest, FramesDrawAsInACleanContextWhateverPixelStoreStateTheHostLeft) {
    const Outcome clean = run(nullptr);
    ASSERT_FALSE(clean.mask.rgba.empty()) << "the clean run's person mask never came";
    ASSERT_FALSE(clean.depth.rgba.empty()) << "the clean run's depth map never came";
    ASSERT_EQ(clean.framesWithErrors, 0);

    const Leftover leftovers[] = {
        // Rows of 300 pixels: the 256-wide result uploads would read past their bytes.
        {"unpack row length 300", [](HostBuffer&) { glPixelStorei(GL_UNPACK_ROW_LENGTH, 300); }, false},
        {"unpack skips and image height",
         [](HostBuffer&) {
             glPixelStorei(GL_UNPACK_SKIP_ROWS, 9);
             glPixelStorei(GL_UNPACK_SKIP_PIXELS, 7);
             glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 1000);
             glPixelStorei(GL_UNPACK_SKIP_IMAGES, 2);
             glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
             glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
         },
         false},
        {"pack state and a pack buffer of the host's",
         [](HostBuffer& b) {
             glPixelStorei(GL_PACK_ROW_LENGTH, 300);
             glPixelStorei(GL_PACK_SKIP_ROWS, 9);
             glPixelStorei(GL_PACK_SKIP_PIXELS, 7);
             glPixelStorei(GL_PACK_IMAGE_HEIGHT, 1000);
             glPixelStorei(GL_PACK_ALIGNMENT, 8);
             glPixelStorei(GL_PACK_SWAP_BYTES, GL_TRUE);
             b.bindTo(GL_PIXEL_PACK_BUFFER);
         },
         false},
        {"an unpack buffer of the host's on every frame", [](HostBuffer& b) { b.bindTo(GL_PIXEL_UNPACK_BUFFER); },
         false},
        // The frame that takes over the first result re-creates the result
        // texture at 256 x 256; afterwards the host behaves.
        {"an unpack buffer until the first mask, then clean frames",
         [](HostBuffer& b) { b.bindTo(GL_PIXEL_UNPACK_BUFFER); }, true},
    };
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.label);
        const Outcome sloppy = run(&leftover);
        EXPECT_EQ(sloppy.failedFrames, 0);
        EXPECT_EQ(sloppy.framesWithErrors, 0);
        EXPECT_EQ(sloppy.cleanFramesWithErrors, 0) << "clean frames after the leftovers went";
        ASSERT_FALSE(sloppy.mask.rgba.empty()) << "no person mask";
        ASSERT_FALSE(sloppy.depth.rgba.empty()) << "no depth map";
        // A still picture: every result equals the clean run's, bar the
        // timing of the easing. Levels of a 0..255 scale.
        EXPECT_LT(meanDifference(sloppy.mask, clean.mask), 0.5) << "person mask";
        EXPECT_LT(meanDifference(sloppy.depth, clean.depth), 0.5) << "depth map";
        EXPECT_LT(meanDifference(sloppy.output, clean.output), 0.5) << "the frame drawn";
    }
}

}  // namespace
