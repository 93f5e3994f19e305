/*
 * Renders small generated pictures through host::renderStill and compares the returned bytes, the
 * captured log lines or the error text with what the options ask for. Each test has its own plugin
 * object, opened in SetUp after the GL base class has done its part. A test fills an input and a
 * RenderOptions, renders, and reads the result from output or error. Captured log lines are
 * fetched through the class rather than the object, so TearDown empties them between tests.
 */
#include "tests/support/gl_fixture.h"
#include "tests/support/harness.h"

namespace {

using hosttest::channel;
using hosttest::makePattern;

class RenderStillTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, so the tests can take the
        // plugin as opened. TearDown still runs.
        ASSERT_TRUE(plugin.open(QORFX_FAKE_PLUGIN, error)) << error;
    }
    void TearDown() override {
        // The callback goes first so that no line arrives after the drain.
        plugin.setLogCallback(nullptr);
        host::PluginLibrary::takeLogLines();
    }
    host::PluginLibrary plugin;
};

// The stand-in copies its picture unchanged, so what comes out is what the
// harness put in, after the premultiply and unpremultiply it applies.
TEST_F(RenderStillTest, SameSizeRenderReturnsTheStraightAlphaInput) {
    host::Image input = makePattern(9, 5);
    for (int x = 0; x < 9; ++x) input.rgba[static_cast<size_t>(x) * 4 + 3] = 0;  // transparent top row
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::renderStill(plugin, input, host::RenderOptions{}, output, error)) << error;
    ASSERT_EQ(output.width, 9);
    ASSERT_EQ(output.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c) {
                // Premultiplying by alpha 0 wipes the colour and dividing cannot bring it back, so
                // row 0 expects 0 in channels 0 to 2. Its alpha still has to match.
                const uint8_t expected = (y == 0 && c < 3) ? 0 : channel(input, x, y, c);
                ASSERT_EQ(channel(output, x, y, c), expected) << "(" << x << "," << y << ") channel " << c;
            }
}

TEST_F(RenderStillTest, PictureInsideLargerTextureComesBackWithoutFiller) {
    const host::Image input = makePattern(9, 5);
    host::RenderOptions options;
    options.textureWidth = 16;
    options.textureHeight = 8;
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::renderStill(plugin, input, options, output, error)) << error;
    // Comparing the whole vectors also checks the length: filler from the 16x8 texture would add
    // bytes or shift the rows.
    EXPECT_EQ(output.rgba, input.rgba);
}

TEST_F(RenderStillTest, OutputSizeIsTheViewportAndStaysUpright) {
    const host::Image input = makePattern(8, 6);
    host::RenderOptions options;
    options.width = 16;
    options.height = 12;
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::renderStill(plugin, input, options, output, error)) << error;
    ASSERT_EQ(output.width, 16);
    ASSERT_EQ(output.height, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(channel(output, x, y, 0), channel(input, x / 2, y / 2, 0)) << "(" << x << "," << y << ")";
}

TEST_F(RenderStillTest, NamedParametersAreSetBeforeTheFirstFrame) {
    host::RenderOptions options;
    options.params = {{"Gamma", 2.0f}, {"Alpha", 0.5f}};
    // With three frames, setting the parameters again per frame would add log lines and break the
    // exact comparison below.
    options.frames = 3;
    options.frameIntervalMs = 1;
    plugin.captureLog();
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::renderStill(plugin, makePattern(4, 4), options, output, error)) << error;
    EXPECT_EQ(host::PluginLibrary::takeLogLines(), (std::vector<std::string>{"set 2 to 2", "set 0 to 0.5"}));
}

TEST_F(RenderStillTest, FailuresComeBackAsErrorTexts) {
    struct Case {
        const char* what;
        host::RenderOptions options;
        const char* errorPart;
    };
    host::RenderOptions unknownName;
    // A known name comes first, so the failure has to come from checking the second entry.
    unknownName.params = {{"Alpha", 0.1f}, {"Nope", 1.0f}};
    host::RenderOptions failingFrames;  // the stand-in fails frames while "Beta Two" is on
    failingFrames.params = {{"Beta Two", 1.0f}};
    host::RenderOptions noFrames;
    noFrames.frames = 0;
    host::RenderOptions halfSize;
    halfSize.width = 8;
    host::RenderOptions smallTexture;
    smallTexture.textureWidth = 4;
    // One row short of the 4x4 picture rendered below.
    smallTexture.textureHeight = 3;
    host::RenderOptions refusedValue;
    refusedValue.params = {{"", 1.0f}};
    const Case cases[] = {
        {"unknown name", unknownName, "Nope"},
        {"failing frame", failingFrames, "frame 0"},
        {"no frames", noFrames, "frame"},
        {"width without height", halfSize, "size"},
        {"empty name", refusedValue, "unknown parameter"},
        {"texture smaller than picture", smallTexture, "cannot hold"},
    };
    for (const Case& c : cases) {
        host::Image output;
        std::string error;
        EXPECT_FALSE(host::renderStill(plugin, makePattern(4, 4), c.options, output, error)) << c.what;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
    }
    // An empty picture and a library that was never opened must also be refused; here just the
    // false result is checked, not the text.
    host::Image output;
    std::string error;
    EXPECT_FALSE(host::renderStill(plugin, host::Image{}, host::RenderOptions{}, output, error));
    host::PluginLibrary closed;
    EXPECT_FALSE(host::renderStill(closed, makePattern(2, 2), host::RenderOptions{}, output, error));
}

}  // namespace
