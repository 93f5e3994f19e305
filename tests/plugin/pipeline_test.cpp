// GL initialisation failure of an instance, seen from the host's side: the
// shader message, then the plugin's own line, and no instance.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ffgl/ffgl_abi.h"
#include "ffgl/plugin_base.h"
#include "tests/support/gl_fixture.h"
#include "plugin/fx_plugin.h"
#include "tests/support/log_capture.h"
#include "tests/support/gl_debug_failures.h"
#include "base/log.h"

// Declared by hand to call the host's entry point directly; the C linkage has to match the
// definition.
extern "C" ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, ffgl::InstanceHandle instance);

namespace {

// Replaces the copy pass's fragment body alone. The operand missing after "*" is a syntax error,
// so compilation fails.
class BrokenCopyPlugin : public FxPlugin {
protected:
    const char* copyPassBody() const override {
        return "out vec4 fragColor;\nvoid main() { fragColor = vec4( 1.0 ) * ; }\n";
    }
};

CFFGLPlugin* createBrokenCopyPlugin() { return new BrokenCopyPlugin(); }

// Each glIs call returns 0 or 1, so the sum counts live objects of six kinds. Names from 2048 up
// are not seen, nor are textures, framebuffers, vertex arrays or buffers that were generated but
// never bound.
int liveGlNames() {
    int count = 0;
    for (GLuint name = 1; name < 2048; ++name) {
        count += glIsTexture(name) + glIsFramebuffer(name) + glIsProgram(name) + glIsShader(name) +
                 glIsVertexArray(name) + glIsBuffer(name);
    }
    return count;
}

class GlInitFailure : public testsupport::GlTest {};

TEST_F(GlInitFailure, ABrokenCopyProgramFailsInstanceCreationWithBothLines) {
    ffgl::registerPlugin({createBrokenCopyPlugin, "Qd01", "Qor FX DepthMap", 2, 1, 1, 0,
                          ffgl::kPluginTypeEffect, "test", "test"});
    fx::setHostLogCallback(log_capture::collect);
    const int namesBefore = liveGlNames();

    ffgl::Viewport viewport = {0, 0, 32, 32};
    ffgl::Mixed result{};
    {
        // The block limits the expected error to the one call that compiles the broken source.
        const gltest::ExpectGlDebugMessage brokenSource(GL_DEBUG_TYPE_ERROR, "syntax error");
        result = plugMain(ffgl::kInstantiateGL, ffgl::mixedFromPointer(&viewport), nullptr);
    }
    EXPECT_EQ(result.uintValue, ffgl::kFailure);
    EXPECT_EQ(result.pointerValue, reinterpret_cast<void*>(uintptr_t{ffgl::kFailure}));

    std::lock_guard<std::mutex> lock(log_capture::linesMutex);
    ASSERT_EQ(log_capture::lines.size(), 2u);
    // Finding the prefix at position 0 is enough; the text after it comes from the driver and
    // varies.
    EXPECT_EQ(log_capture::lines[0].rfind("shader 'copy' (fs) failed: ", 0), 0u) << log_capture::lines[0];
    EXPECT_EQ(log_capture::lines[1], "Qor FX DepthMap: GL init failed");
    EXPECT_EQ(liveGlNames(), namesBefore) << "the failed creation must release what it made";
    // The lock on linesMutex lasts until the test returns, so the collector is detached before the
    // last call can log anything to it.
    fx::setHostLogCallback(nullptr);
    plugMain(ffgl::kDeinitialise, ffgl::mixedFromUint(0), nullptr);
}

}  // namespace
