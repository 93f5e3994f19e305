// qorfx-render against the built plugin. Small sizes: software GL is slow.
#include "tests/support/harness.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/image_metrics.h"

namespace {

using hosttest::channel;
using hosttest::runCommand;
using hosttest::tempPath;

const std::string kRender = QORFX_RENDER_EXE;

using hosttest::loadOrFail;

// Nearest-neighbour view of `image` at another size, for comparing pictures.
host::Image resampled(const host::Image& image, int width, int height) {
    host::Image out;
    out.width = width;
    out.height = height;
    // The buffer is sized only after width and height are set, since the pixel count comes from
    // them.
    out.rgba.resize(out.pixelCount() * 4);
    // Multiplying before dividing keeps the integer mapping exact: from 320 columns to 160, column
    // 5 reads column 10 and column 159 reads column 318. As x stays below width, the source column
    // stays below the source's width, and rows work the same way.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] =
                    channel(image, x * image.width / width, y * image.height / height, c);
    return out;
}

using testsupport::meanColourDifference;

TEST(PluginRenderCommand, SamplePortraitComesOutChanged) {
    const std::string outputPath = tempPath("portrait", ".png");
    const std::string inputPath = QORFX_SAMPLES_DIR "/grace_hopper.jpg";
    const hosttest::CommandResult result =
        runCommand({kRender, inputPath, "-o", outputPath, "--size", "160x120", "--frames", "3"});
    // Without a successful run there is no picture worth loading, so this stops the test and shows
    // what the command printed.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const host::Image output = loadOrFail(outputPath);
    // The file goes as soon as its pixels are in memory, because an ASSERT below returns from the
    // test at once and would leave it behind.
    std::remove(outputPath.c_str());
    ASSERT_EQ(output.width, 160);
    ASSERT_EQ(output.height, 120);
    const host::Image input = resampled(loadOrFail(inputPath), 160, 120);
    // The photo is first brought to the output's size so that pixels pair up one to one. The
    // threshold of 8 asks for a clear change of colour, more than a different way of scaling the
    // photo should cause.
    EXPECT_GT(meanColourDifference(output, input), 8.0) << "the look should replace the photo's colours";
    // Starting at 3 and stepping by 4 visits the alpha bytes alone, and i / 4 turns the byte index
    // back into a pixel number: byte 7 belongs to pixel 1.
    for (size_t i = 3; i < output.rgba.size(); i += 4) ASSERT_EQ(output.rgba[i], 255) << "pixel " << i / 4;
}

// The mask the look used comes out upright at the output's size: the portrait's
// person fills the bottom centre and leaves the top corners empty.
TEST(PluginRenderCommand, MaskOutWritesThePersonMaskUpright) {
    const std::string outputPath = tempPath("portrait", ".png");
    const std::string maskPath = tempPath("portrait_mask", ".png");
    const hosttest::CommandResult result = runCommand({kRender, QORFX_SAMPLES_DIR "/grace_hopper.jpg", "-o",
                                                       outputPath, "--size", "128x150", "--mask-out", maskPath});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const host::Image mask = loadOrFail(maskPath);
    std::remove(outputPath.c_str());
    std::remove(maskPath.c_str());
    ASSERT_EQ(mask.width, 128);
    ASSERT_EQ(mask.height, 150);
    // Once green is known to equal red, the samples below can read channel 0 as the grey value.
    for (size_t p = 0; p < mask.pixelCount(); ++p) {
        ASSERT_EQ(mask.rgba[p * 4 + 1], mask.rgba[p * 4]) << "grey at pixel " << p;
        ASSERT_EQ(mask.rgba[p * 4 + 3], 255) << "opaque at pixel " << p;
    }
    // Rows count from the top, so row 140 of 150 lies near the bottom edge. In a mask written
    // upside down, the corner samples at rows 4 and 20 would read rows 145 and 129, where the body
    // is expected.
    EXPECT_EQ(channel(mask, 64, 140, 0), 255) << "the performer's body, bottom centre";
    EXPECT_EQ(channel(mask, 64, 60, 0), 255) << "the face";
    EXPECT_EQ(channel(mask, 4, 4, 0), 0) << "top-left corner: the flag";
    EXPECT_EQ(channel(mask, 123, 20, 0), 0) << "top-right corner: the sky";
}

// Left third fully transparent, a middle band half transparent, the rest
// opaque: the look must carry the input's alpha through unchanged.
host::Image pictureWithTransparentRegion(int width, int height) {
    host::Image image = hosttest::makePattern(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t& alpha = image.rgba[(static_cast<size_t>(y) * width + x) * 4 + 3];
            // For 96 x 64 this gives alpha 0 in columns 0 to 31, alpha 128 in rows 32 to 39 of the
            // other columns, and 255 elsewhere. The transparent test comes first, so the band
            // never reaches into the left third. Colours stay as the pattern made them, even under
            // alpha 0.
            alpha = x < width / 3 ? 0 : (y >= height / 2 && y < height / 2 + 8 ? 128 : 255);
        }
    return image;
}

// No size is passed, so the output must come out at the input's 96 x 64 and the two alphas can be
// compared pixel by pixel. One step of difference is allowed for rounding.
TEST(PluginRenderCommand, KeepsTheInputAlpha) {
    const std::string inputPath = tempPath("alpha_in", ".png");
    const std::string outputPath = tempPath("alpha_out", ".png");
    const host::Image input = pictureWithTransparentRegion(96, 64);
    std::string error;
    ASSERT_TRUE(host::savePng(inputPath, input, error)) << error;
    const hosttest::CommandResult result = runCommand({kRender, inputPath, "-o", outputPath});
    std::remove(inputPath.c_str());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const host::Image output = loadOrFail(outputPath);
    std::remove(outputPath.c_str());
    ASSERT_EQ(output.width, 96);
    ASSERT_EQ(output.height, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_NEAR(channel(output, x, y, 3), channel(input, x, y, 3), 1) << "alpha at (" << x << "," << y << ")";
    // A plugin that merely copied its input would pass the alpha check, so the colours must also
    // have changed.
    EXPECT_GT(meanColourDifference(output, input), 8.0);
}

// With Mix at 0 the plugin copies its input: harness and plugin must agree
// on orientation, premultiplication and where the picture sits in a larger
// texture, or the copy shows flipped rows or magenta filler.
TEST(PluginBypass, ReturnsThePictureFromInsideALargerTexture) {
    // This test renders inside its own process, so it needs a GL context of its own. Locals are
    // destroyed in reverse order, which means the plugin library goes before the context does.
    host::HeadlessGl gl;
    std::string error;
    ASSERT_TRUE(gl.create(error)) << error;
    host::PluginLibrary plugin;
    ASSERT_TRUE(plugin.open(QORFX_PLUGIN_PATH, error)) << error;
    const host::Image input = pictureWithTransparentRegion(40, 30);
    host::RenderOptions options;
    // The 40 x 30 picture leaves 24 columns and 2 rows of the 64 x 32 texture unused. A plugin
    // that sampled the whole texture would pull that filler into the output.
    options.textureWidth = 64;
    options.textureHeight = 32;
    options.params = {{"Mix", 0.0f}};
    host::Image output;
    ASSERT_TRUE(host::renderStill(plugin, input, options, output, error)) << error;
    ASSERT_EQ(output.width, 40);
    ASSERT_EQ(output.height, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 4; ++c) {
                // Premultiplying by alpha 0 turns the colour into 0 and nothing can bring it back,
                // so these pixels are expected black whatever the input held. Alpha itself is
                // compared with the input everywhere.
                const bool colourOfTransparent = c < 3 && channel(input, x, y, 3) == 0;
                const int expected = colourOfTransparent ? 0 : channel(input, x, y, c);
                // Half alpha costs up to two steps of colour in the premultiplied round trip.
                ASSERT_NEAR(channel(output, x, y, c), expected, 2) << "(" << x << "," << y << ") channel " << c;
            }
}

TEST(PluginRenderCommand, UnknownParameterNameIsRefusedBeforeRendering) {
    const std::string outputPath = tempPath("unknown", ".png");
    const hosttest::CommandResult result =
        runCommand({kRender, QORFX_SAMPLES_DIR "/grace_hopper.jpg", "-o", outputPath, "--set", "Nearness=0.5"});
    // The checks here are EXPECTs, so a wrong exit code does not hide what the message said.
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("unknown parameter 'Nearness'"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Mix"), std::string::npos) << "lists the real names: " << result.output;
    // A null handle means that no file exists at the output path: the refusal came before anything
    // was written.
    EXPECT_EQ(std::fopen(outputPath.c_str(), "rb"), nullptr);
}

}  // namespace
