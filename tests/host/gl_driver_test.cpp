// The harness's own GL checks. It runs the plugMain suites on whichever Mesa
// driver MESA_LOADER_DRIVER_OVERRIDE names, and refuses a context from any
// other: Mesa may fall back to llvmpipe when the driver asked for cannot
// start, and a run on the wrong driver must not pass for one on the right
// driver. And its debug contexts turn a GL error into a test failure that
// names the call, with a narrow allowance for errors raised on purpose.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <string>

#include "host/headless_gl.h"
#include "tests/support/gl_debug_failures.h"

namespace {

TEST(GlDriver, RendererMatchesTheDriverAskedFor) {
    struct Case {
        const char* renderer;
        const char* driver;
        bool matches;
    };
    const Case cases[] = {
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", "zink", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "zink", false},  // the fallback
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "swrast", true},
        {"softpipe", "kms_swrast", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", "swrast", false},
        {"AMD Radeon (radeonsi, navi10)", "zink", false},
        {"", "zink", false},
        {"zink (lavapipe)", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::rendererIsDriver(c.renderer, c.driver), c.matches)
            << "renderer \"" << c.renderer << "\", driver \"" << c.driver << "\"";
}

// Run as GlDriver.ContextIsOnTheDriverAskedFor.zink with the zink
// environment: the renderer really is zink's.
TEST(GlDriver, ContextIsOnTheDriverAskedFor) {
    host::HeadlessGl context;
    std::string error;
    ASSERT_TRUE(context.create(error)) << error;
    const std::string renderer = host::currentGlRenderer();
    const std::string driver = host::requestedGlDriver();
    if (driver.empty()) {
        EXPECT_EQ(renderer.rfind("zink", 0), std::string::npos) << "zink without being asked: " << renderer;
    } else {
        EXPECT_TRUE(host::rendererIsDriver(renderer, driver)) << renderer;
        if (driver == "zink") {
            EXPECT_EQ(renderer.rfind("zink (", 0), 0u) << renderer;
        }
    }
}

class GlDebugFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(context.create(error)) << error;
    }
    void TearDown() override {
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    host::HeadlessGl context;
};

TEST_F(GlDebugFailuresTest, AGlErrorFailsTheTestAndNamesTheCall) {
    EXPECT_NONFATAL_FAILURE(glEnable(0x7FFF), "type error, id 1, severity high: GL_INVALID_ENUM in glEnable(0x7fff)");
}

TEST_F(GlDebugFailuresTest, TheAllowanceTakesOnlyTheMessageItNames) {
    {
        const gltest::ExpectGlDebugMessage hostError(GL_DEBUG_TYPE_ERROR, "glEnable(0x7fff)");
        glEnable(0x7FFF);
        EXPECT_NONFATAL_FAILURE(glBindTexture(0x1234, 0), "glBindTexture");
    }
    // The allowance ended with its scope.
    EXPECT_NONFATAL_FAILURE(glEnable(0x7FFF), "glEnable(0x7fff)");
}

TEST_F(GlDebugFailuresTest, AnAllowedMessageThatNeverComesFails) {
    EXPECT_NONFATAL_FAILURE({ const gltest::ExpectGlDebugMessage hostError(GL_DEBUG_TYPE_ERROR, "glEnable"); },
                            "containing \"glEnable\"");
}

}  // namespace
