// A hostile but legal host, through plugMain only: every pointer valid, the
// values anything, the calls in any order. Nothing may crash, hang or leave
// a GL error behind for the host to trip over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gl/gl_api.h"
#include "host/host.h"
#include "loaded_plugin.h"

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

// A host that deletes its texture and still names it in the frame record:
// the frame fails before any GL call could raise an error, and the error
// flag is left exactly as the host had it.
TEST_F(HostMisbehaviourTest, AFrameOnADeletedInputTextureFailsAndLeavesTheErrorFlagAlone) {
    ffgl::InstanceHandle instance = plugin->instantiate(71, 47);
    ASSERT_NE(instance, nullptr);
    const int mixIndex = plugin->parameterIndex("Mix");
    ASSERT_GE(mixIndex, 0);
    for (float mix : {1.0f, 0.0f}) {  // the effect and the bypass copy
        SCOPED_TRACE(mix);
        ASSERT_TRUE(plugin->setParameter(instance, static_cast<uint32_t>(mixIndex), mix));
        ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        const ffgl::FrameRecord* record = rig.record();
        const GLuint deleted = record->inputTextures[0]->handle;
        glDeleteTextures(1, &deleted);
        ASSERT_FALSE(glIsTexture(deleted));

        EXPECT_EQ(plugin->processFrame(instance, record), kFailure);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no error of the plugin's own";

        glEnable(0x7FFF);  // the host's own error, raised before the frame
        EXPECT_EQ(plugin->processFrame(instance, record), kFailure);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "the host's error stays its own";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        std::string error;
        rig.release();
        ASSERT_TRUE(rig.create(uniformPicture(8, 8, 120), 8, 8, 71, 47, error)) << error;
    }
    EXPECT_TRUE(plugin->deinstantiate(instance));
}

}  // namespace
