// A hostile but legal host, through plugMain only: every pointer valid, the
// values anything, the calls in any order. Nothing may crash, hang or leave
// a GL error behind for the host to trip over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gl/gl_api.h"
#include "host/host.h"
#include "host/soak.h"
#include "tests/support/loaded_plugin.h"

namespace {

using ffgl::kFailure;
using ffgl::kSuccess;

class HostMisbehaviourTest : public LoadedPluginTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig.create(uniformPicture(8, 8, 120), 8, 8, 71, 47, error)) << error;
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void TearDown() override { rig.release(); }

    host::FrameRig rig;
};

// Sides no GL implementation can allocate. The plugin refuses such a
// viewport in the call that brings it, so nothing is sized from it.
TEST_F(HostMisbehaviourTest, AViewportBeyondTheGlLimitsIsRefusedWhereItArrives) {
    struct Case {
        const char* label;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"both sides at 2^31 - 1 and 2^31", 2147483647u, 2147483648u},
        {"width at 2^31", 2147483648u, 47u},
        {"height at 2^32 - 1", 71u, 4294967295u},
        {"width just past the texture limit", 0u, 47u},  // 0: filled in from the context below
    };
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    ASSERT_GT(maxTexture, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const uint32_t width = c.width != 0 ? c.width : static_cast<uint32_t>(maxTexture) + 1;
        const int namesBefore = liveGlNames();

        EXPECT_EQ(plugin->instantiate(width, c.height), nullptr) << "creation at that size";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(liveGlNames(), namesBefore) << "a refused creation allocates nothing";

        ffgl::InstanceHandle instance = plugin->instantiate(71, 47);
        ASSERT_NE(instance, nullptr);
        EXPECT_FALSE(plugin->resize(instance, width, c.height)) << "resize to that size";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The frame goes on at the viewport that stood before.
        rig.clearOutput();
        EXPECT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const host::Image output = rig.readOutput();
        EXPECT_EQ(output.rgba[(46 * 71 + 0) * 4 + 3], 255) << "the old viewport's lower-left corner is drawn";
        EXPECT_EQ(output.rgba[(0 * 71 + 70) * 4 + 3], 255) << "and its upper-right corner";
        EXPECT_TRUE(plugin->deinstantiate(instance));
        EXPECT_EQ(liveGlNames(), namesBefore);
    }
}

// Calls a host makes in the wrong order or without what they need: each is
// refused or harmless, and an instance alive beside them goes on working.
TEST_F(HostMisbehaviourTest, CallsOutOfOrderAreRefusedOrHarmless) {
    ffgl::InstanceHandle instance = plugin->instantiate(71, 47);
    ASSERT_NE(instance, nullptr);
    const ffgl::Viewport viewport{0, 0, 71, 47};
    struct Case {
        const char* label;
        uint32_t code;
        const void* input;
        bool withInstance;
        uint32_t expected;
    };
    const Case cases[] = {
        {"frame without an instance", ffgl::kProcessOpenGL, rig.record(), false, kFailure},
        {"teardown without an instance", ffgl::kDeinstantiateGL, nullptr, false, kFailure},
        {"resize without an instance", ffgl::kResize, &viewport, false, kFailure},
        {"creation without a viewport", ffgl::kInstantiateGL, nullptr, false, kFailure},
        {"frame without a record", ffgl::kProcessOpenGL, nullptr, true, kFailure},
        {"resize without a viewport", ffgl::kResize, nullptr, true, kFailure},
        {"plugin teardown", ffgl::kDeinitialise, nullptr, false, kSuccess},
        {"plugin teardown again", ffgl::kDeinitialise, nullptr, false, kSuccess},
        {"frame after the plugin's teardown", ffgl::kProcessOpenGL, rig.record(), true, kSuccess},
        {"old-style frame code", ffgl::kProcessFrame, rig.record(), true, kFailure},
        {"old-style creation code", ffgl::kInstantiate, &viewport, false, kFailure},
        {"old-style teardown code", ffgl::kDeinstantiate, nullptr, true, kFailure},
        {"plugin set-up after its teardown", ffgl::kInitialiseV2, nullptr, false, kSuccess},
        {"frame after the plugin's set-up", ffgl::kProcessOpenGL, rig.record(), true, kSuccess},
    };
    for (const Case& c : cases) {
        const uint32_t result =
            plugin->callPointer(c.code, c.input, c.withInstance ? instance : nullptr);
        EXPECT_EQ(result, c.expected) << c.label;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.label;
    }
    EXPECT_TRUE(plugin->deinstantiate(instance));
    ffgl::InstanceHandle another = plugin->instantiate(71, 47);
    ASSERT_NE(another, nullptr) << "a new instance after all that";
    EXPECT_EQ(plugin->processFrame(another, rig.record()), kSuccess);
    EXPECT_TRUE(plugin->deinstantiate(another));
}

// A 0 x 0 viewport hides the output: frames fail while it stands, draw
// nothing and raise no GL error; the next real size renders again.
TEST_F(HostMisbehaviourTest, ResizeToNothingBetweenFramesFailsThoseFramesOnly) {
    ffgl::InstanceHandle instance = plugin->instantiate(71, 47);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
    const struct {
        uint32_t width, height;
    } hidden[] = {{0, 0}, {71, 0}, {0, 47}};
    for (const auto& size : hidden) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(plugin->resize(instance, size.width, size.height));
        rig.clearOutput();
        EXPECT_EQ(plugin->processFrame(instance, rig.record()), kFailure);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(rig.readOutput().rgba[3], 0) << "a hidden output stays untouched";
        ASSERT_TRUE(plugin->resize(instance, 71, 47));
        EXPECT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        EXPECT_EQ(rig.readOutput().rgba[3], 255);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(plugin->deinstantiate(instance));
}

// Mix across the bypass threshold on every frame: each switch suspends or
// resumes the effect. Ten thousand of them may not fail a frame, leave an
// error, start threads beyond the instance's own three (the two workers and
// the person worker's detector), or leave the look or
// the copy wrong at the end.
TEST_F(HostMisbehaviourTest, TenThousandFramesWithMixTogglingAcrossTheBypassThreshold) {
    std::string error;
    rig.release();
    const host::Image picture = uniformPicture(32, 18, 120);
    ASSERT_TRUE(rig.create(picture, 32, 18, 32, 18, error)) << error;
    const int threadsBefore = host::processThreadCount();
    ffgl::InstanceHandle instance = plugin->instantiate(32, 18);
    ASSERT_NE(instance, nullptr);
    const auto mixIndex = static_cast<uint32_t>(plugin->parameterIndex("Mix"));
    const float mixes[] = {0.0021f, 0.002f};
    int failedFrames = 0;
    for (int frame = 0; frame < 10000; ++frame) {
        ASSERT_TRUE(plugin->setParameter(instance, mixIndex, mixes[frame % 2]));
        failedFrames += plugin->processFrame(instance, rig.record()) == kSuccess ? 0 : 1;
    }
    EXPECT_EQ(failedFrames, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_LE(host::processThreadCount(), threadsBefore + 3) << "the instance's workers and detector at most";

    ASSERT_TRUE(plugin->setParameter(instance, mixIndex, 0.002f));
    ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
    const host::Image copy = rig.readOutput();
    for (size_t i = 0; i < copy.rgba.size(); ++i) ASSERT_EQ(copy.rgba[i], picture.rgba[i]) << "byte " << i;
    ASSERT_TRUE(plugin->setParameter(instance, mixIndex, 1.0f));
    ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
    EXPECT_NE(rig.readOutput().rgba, picture.rgba) << "the look is back";
    EXPECT_TRUE(plugin->deinstantiate(instance));
}

}  // namespace
