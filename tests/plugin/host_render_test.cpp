// Pixels read back from the host's framebuffer after frames rendered through
// plugMain, compared with the input and with a CPU model of the look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/harness_contract.h"
#include "host/host.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/look_model.h"

namespace {

using Params = std::vector<std::pair<std::string, float>>;

// Whole Frame: no person separation.
constexpr float kWholeFrame = contract::personValue(contract::PersonMode::WholeFrame);

// Tests that need a single still go through renderFrame, which makes and ends its own instance, so
// settings made for one render cannot carry over to the next. The viewport test drives an instance
// by hand because it has to keep one across two frames.
class PluginRenderTest : public LoadedPluginTest {
protected:
    // One frame of `picture` (premultiplied, inside a textureWidth x
    // textureHeight texture) at outputWidth x outputHeight.
    static host::Image renderFrame(const host::Image& picture, int textureWidth, int textureHeight,
                                   int outputWidth, int outputHeight, const Params& params) {
        // Failures here are recorded with EXPECT because gtest's ASSERT macros return without a
        // value, which a function returning an image cannot do.
        host::FrameRig rig;
        std::string error;
        EXPECT_TRUE(rig.create(picture, textureWidth, textureHeight, outputWidth, outputHeight, error)) << error;
        ffgl::InstanceHandle instance =
            plugin->instantiate(static_cast<uint32_t>(outputWidth), static_cast<uint32_t>(outputHeight));
        EXPECT_NE(instance, nullptr);
        // Values are applied in list order, so a later entry for the same name wins. Parameters
        // left out keep the new instance's defaults.
        for (const auto& [name, value] : params) {
            const int index = plugin->parameterIndex(name);
            EXPECT_GE(index, 0) << name;
            EXPECT_TRUE(plugin->setParameter(instance, static_cast<uint32_t>(index), value)) << name;
        }
        EXPECT_EQ(plugin->processFrame(instance, rig.record()), 0u);
        // The pixels are copied out before the instance and the rig are given up; the returned
        // image depends on neither.
        host::Image output = rig.readOutput();
        EXPECT_TRUE(plugin->deinstantiate(instance));
        rig.release();
        return output;
    }

};

// The fixed seed gives the same noise on every run, so a failure can be repeated. Noise also
// reveals a shift or rescale that a flat picture would hide.
host::Image randomPicture(int width, int height, unsigned seed) {
    host::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.pixelCount() * 4);
    std::mt19937 random(seed);
    for (uint8_t& value : image.rgba) value = static_cast<uint8_t>(random() & 0xFF);
    // Full opacity makes straight and premultiplied colour the same, so the picture meets
    // renderFrame's precondition without a conversion.
    for (size_t p = 0; p < image.pixelCount(); ++p) image.rgba[p * 4 + 3] = 255;
    return image;
}

// Largest channel difference between two images of the same size.
int maxDifference(const host::Image& a, const host::Image& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // 256 is more than two bytes can ever differ by, so a size mismatch also fails the caller's
    // tolerance check, and the loop below never indexes past the shorter buffer.
    if (a.rgba.size() != b.rgba.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    return worst;
}

TEST_F(PluginRenderTest, MixAtOrBelowTheThresholdShowsTheInputUnchanged) {
    struct Case {
        int pictureWidth, pictureHeight, textureWidth, textureHeight;
        float mix;
    };
    // The output always has the picture's size, so input and output pixels correspond one to one.
    // In the padded case the picture fills only 640/1024 = 0.625 of the texture's width and
    // 360/512, about 0.70, of its height; sampling the whole texture would shrink it and fail.
    const Case cases[] = {
        {64, 48, 64, 48, 0.0f},
        {64, 48, 64, 48, 0.002f},
        {640, 360, 1024, 512, 0.0f},  // picture in the lower-left of a larger texture
    };
    for (const Case& c : cases) {
        const host::Image picture = randomPicture(c.pictureWidth, c.pictureHeight, 7);
        const host::Image output = renderFrame(picture, c.textureWidth, c.textureHeight, c.pictureWidth,
                                               c.pictureHeight, {{"Mix", c.mix}});
        EXPECT_LE(maxDifference(output, picture), 1)
            << c.pictureWidth << "x" << c.pictureHeight << " in " << c.textureWidth << "x" << c.textureHeight
            << " at Mix " << c.mix;
    }
}

// The look on a uniform opaque grey, whole-frame branch, no depth map.
using LookParams = testsupport::look::Settings;
using testsupport::look::wholeFrameLook;

TEST_F(PluginRenderTest, MixOneOnUniformGreyMatchesTheLooksFormulas) {
    // Each row states its settings twice, by name for the plugin and by position for the model,
    // and the two must be kept in step. Empty braces mean the defaults on both sides, so a changed
    // plugin default needs the same change in the model. The 1400-row case is the one above the
    // 1280 rows up to which stripes are two pixels wide.
    struct Case {
        const char* label;
        Params params;
        LookParams look;
        int width, height;
    };
    // 810 pixels make u = 0.75: grid cells of 18 pixels whose centres fall
    // within a dot's radius of a pixel centre, so the dots really show.
    const Case cases[] = {
        {"defaults", {}, {}, 810, 810},
        {"invert", {{"Invert", 1.0f}}, {0.5, 0.25, 0.6, 1.0, 0.35, 0.6}, 810, 810},
        {"no dot grid", {{"Dot Grid", 0.0f}}, {0.5, 0.25, 0.6, 0.0, 0.0, 0.6}, 810, 810},
        {"no scanlines", {{"Scanlines", 0.0f}}, {0.5, 0.25, 0.6, 0.0, 0.35, 0.0}, 810, 810},
        {"near and far", {{"Near", 1.0f}, {"Far", 0.0f}}, {1.0, 0.0, 0.6, 0.0, 0.35, 0.6}, 200, 120},
        {"tall stripes", {{"Dot Grid", 0.0f}}, {0.5, 0.25, 0.6, 0.0, 0.0, 0.6}, 96, 1400},
    };
    const uint8_t grey = 128;
    for (const Case& c : cases) {
        Params params = c.params;
        // The model covers only the whole-frame branch, so every case has to select it, including
        // the one that otherwise runs on defaults.
        params.emplace_back("Person", kWholeFrame);
        // A uniform picture stays uniform however it is stretched, so 8x8 is enough for any output
        // size and texture filtering cannot affect the comparison.
        const host::Image output = renderFrame(uniformPicture(8, 8, grey), 8, 8, c.width, c.height, params);
        const host::Image expected = wholeFrameLook(c.width, c.height, grey / 255.0, c.look);
        EXPECT_LE(maxDifference(output, expected), 2) << c.label;
    }
}

TEST_F(PluginRenderTest, TheLooksOwnFeaturesShowWhereTheyShould) {
    const host::Image picture = uniformPicture(8, 8, 128);
    const Params wholeFrame = {{"Person", kWholeFrame}};
    const host::Image plain =
        renderFrame(picture, 8, 8, 810, 810, {{"Person", kWholeFrame}, {"Dot Grid", 0.0f}, {"Scanlines", 0.0f}});
    // Dots are judged against this measured level rather than a computed one, so the checks below
    // need no model of the look.
    const uint8_t base = plain.rgba[0];
    for (size_t i = 0; i < plain.rgba.size(); i += 4) {
        ASSERT_EQ(plain.rgba[i], base) << "without dots and stripes a uniform input stays uniform";
    }
    const host::Image dotted = renderFrame(picture, 8, 8, 810, 810, {{"Person", kWholeFrame}, {"Scanlines", 0.0f}});
    int brighter = 0;
    // The margin of 4 levels keeps rounding from counting as a dot. The upper bound below is a
    // twentieth of the frame, 656100 / 20 = 32805 pixels.
    for (size_t i = 0; i < dotted.rgba.size(); i += 4) brighter += dotted.rgba[i] > base + 4 ? 1 : 0;
    EXPECT_GT(brighter, 0) << "the dot grid must brighten the cell centres";
    EXPECT_LT(brighter, static_cast<int>(dotted.pixelCount() / 20)) << "dots are small";

    // Up to 1280 rows the stripes are two pixels wide: neighbouring columns
    // must differ clearly, or the scan lines are invisible on common frames.
    const host::Image striped = renderFrame(picture, 8, 8, 160, 600, {{"Person", kWholeFrame}, {"Dot Grid", 0.0f}});
    // Both samples sit in the middle row, away from the frame's edges; the index is (row * width +
    // column) * 4, which picks red.
    const int left = striped.rgba[(300 * 160 + 80) * 4];
    const int right = striped.rgba[(300 * 160 + 81) * 4];
    EXPECT_GE(std::abs(left - right), 10) << "columns 80 and 81: " << left << " and " << right;
}

TEST_F(PluginRenderTest, ATransparentInputPixelStaysTransparent) {
    host::Image picture = uniformPicture(32, 16, 180);
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 16; ++x) {
            uint8_t* pixel = &picture.rgba[(static_cast<size_t>(row) * 32 + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;  // premultiplied transparent
        }
    }
    const host::Image output = renderFrame(picture, 32, 16, 128, 64, {});
    // The output is four times the input, so the transparent half ends at column 64. Stopping at
    // 55 leaves eight pixels, two input pixels, of margin: column 55 maps to 55.5 / 4 = 13.9,
    // where bilinear filtering reads input columns 13 and 14, both transparent.
    for (int row = 8; row < 56; ++row) {
        for (int x = 8; x < 56; ++x) {
            const uint8_t* pixel = &output.rgba[(static_cast<size_t>(row) * 128 + x) * 4];
            // The bytes are summed as ints, so zero means all four are zero; colour added by dots
            // or stripes over zero alpha would fail too.
            ASSERT_EQ(pixel[0] + pixel[1] + pixel[2] + pixel[3], 0) << "at " << x << "," << row;
        }
    }
    // A pixel from the opaque half, input column 25, shows that the zeros above do not come from
    // an entirely blank frame.
    const uint8_t* opaque = &output.rgba[(static_cast<size_t>(32) * 128 + 100) * 4];
    EXPECT_EQ(opaque[3], 255);
    EXPECT_GT(opaque[0], 0);
}

TEST_F(PluginRenderTest, AViewportChangeRendersCorrectlyAtTheNewSize) {
    // Each rig has a fixed output size, so the two sizes need a rig each while the instance stays
    // the same.
    host::FrameRig small;
    host::FrameRig large;
    std::string error;
    const host::Image picture = uniformPicture(8, 8, 128);
    ASSERT_TRUE(small.create(picture, 8, 8, 64, 48, error)) << error;
    ASSERT_TRUE(large.create(picture, 8, 8, 200, 120, error)) << error;
    ffgl::InstanceHandle instance = plugin->instantiate(64, 48);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(plugin->setParameter(instance, static_cast<uint32_t>(plugin->parameterIndex("Person")), kWholeFrame));
    // This frame has to come before the resize: it makes the instance render at 64x48 first, so
    // anything kept at the old size would show in the second frame.
    ASSERT_EQ(plugin->processFrame(instance, small.record()), 0u);
    ASSERT_TRUE(plugin->resize(instance, 200, 120));
    ASSERT_EQ(plugin->processFrame(instance, large.record()), 0u);
    EXPECT_LE(maxDifference(large.readOutput(), wholeFrameLook(200, 120, 128 / 255.0, {})), 2);
    EXPECT_TRUE(plugin->deinstantiate(instance));
    small.release();
    large.release();
}

}  // namespace
