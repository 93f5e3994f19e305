// The person key through plugMain alone, on the shared alpha cut-outs: the
// matte against the photos' own alpha, what Cut-out and Holdout make of the
// mask the key used (the texture the analysis labels once it has settled,
// found as the render command finds it), and which way Threshold,
// Grow/Shrink and Feather move the matte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/harness_contract.h"
#include "host/host.h"
#include "tests/support/image_metrics.h"
#include "tests/support/loaded_plugin.h"

namespace {

using Params = std::vector<std::pair<std::string, float>>;
using contract::kPersonMaskLabel;
using testsupport::intersectionOverUnion;

const std::string kAlphaDir = QORFX_SHARED_DIR "/testdata/alpha/";

// The photo of a person and its cut-out, or false when the shared data is absent.
bool loadCutOut(const std::string& name, host::Image& photo, host::Image& cutout) {
    std::string error;
    return host::loadImage(kAlphaDir + name + "_person_source.jpg", photo, error) &&
           host::loadImage(kAlphaDir + name + "_person_cutout_rgba.png", cutout, error);
}

class PersonKeyThroughHostTest : public LoadedPluginTest {
protected:
    static void SetUpTestSuite() { openSuiteLibrary(QORFX_PERSON_KEY_PATH); }

    static float output(const char* element) {
        const float value = optionValue(*plugin, "Output", element);
        EXPECT_GE(value, 0.0f) << "no Output element " << element;
        return value;
    }

    // A still at the photo's size with `params`, once the analysis has settled.
    static host::StillResult renderAwaitingMask(const host::Image& photo, const Params& params) {
        host::RenderOptions options;
        options.params = params;
        return LoadedPluginTest::renderAwaitingMask(photo, options);
    }
};

TEST_F(PersonKeyThroughHostTest, TheMatteMatchesTheCutOutsOfTheAlphaPhotos) {
    for (const char* name : {"a01", "a02", "a03"}) {
        SCOPED_TRACE(name);
        host::Image photo;
        host::Image cutout;
        if (!loadCutOut(name, photo, cutout)) GTEST_SKIP() << "shared test data not found at " << kAlphaDir;
        const host::StillResult result = renderAwaitingMask(photo, {{"Output", output("Matte")}});
        const host::Image& matte = result.output;
        ASSERT_EQ(matte.width, cutout.width);
        ASSERT_EQ(matte.height, cutout.height);
        for (size_t p = 0; p < matte.pixelCount(); ++p) {
            const uint8_t* pixel = &matte.rgba[p * 4];
            ASSERT_TRUE(pixel[1] == pixel[0] && pixel[2] == pixel[0]) << "grey, pixel " << p;
            ASSERT_EQ(pixel[3], 255) << "opaque, pixel " << p;
        }
        const double iou = intersectionOverUnion(foreground(matte, 0), foreground(cutout, 3));
        const host::Image& mask = result.textures[0].picture;
        const double maskIou = mask.pixelCount() == cutout.pixelCount()
                                   ? intersectionOverUnion(foreground(mask, 0), foreground(cutout, 3))
                                   : 0.0;
        std::printf("[ figures  ] %s: IoU of the matte with the cut-out %.3f (of the mask it keyed by %.3f)\n", name,
                    iou, maskIou);
        EXPECT_GE(iou, 0.90);
    }
}

// Where the mask is certain, Cut-out shows the photo on the person and
// nothing on the room, Holdout the reverse. In between the key is soft by
// design and not checked here.
TEST_F(PersonKeyThroughHostTest, CutOutAndHoldoutShowThePhotoOnOppositeSidesOfTheMask) {
    struct Case {
        const char* output;
        uint8_t shownWhereMaskIs;  // the other end of the mask is transparent
    };
    const Case cases[] = {{"Cut-out", 255}, {"Holdout", 0}};
    host::Image photo;
    host::Image cutout;
    if (!loadCutOut("a02", photo, cutout)) GTEST_SKIP() << "shared test data not found at " << kAlphaDir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const host::StillResult result = renderAwaitingMask(photo, {{"Output", output(c.output)}});
        const host::Image& mask = result.textures[0].picture;
        const host::Image& keyed = result.output;
        ASSERT_EQ(mask.pixelCount(), photo.pixelCount());
        ASSERT_EQ(keyed.pixelCount(), photo.pixelCount());
        size_t shown = 0;
        size_t hidden = 0;
        size_t notOpaque = 0;
        size_t notTransparent = 0;
        int worst = 0;
        size_t worstAt = 0;
        for (size_t p = 0; p < mask.pixelCount(); ++p) {
            const uint8_t level = mask.rgba[p * 4];
            const uint8_t* out = &keyed.rgba[p * 4];
            if (level == c.shownWhereMaskIs) {
                ++shown;
                notOpaque += out[3] != 255 ? 1 : 0;
                for (int channel = 0; channel < 3; ++channel) {
                    const int difference = std::abs(out[channel] - photo.rgba[p * 4 + channel]);
                    if (difference > worst) {
                        worst = difference;
                        worstAt = p;
                    }
                }
            } else if (level == 255 - c.shownWhereMaskIs) {
                ++hidden;
                notTransparent += out[3] != 0 ? 1 : 0;
            }
        }
        std::printf("[ figures  ] %s: photo shown on %zu pixels (largest colour change %d), hidden on %zu\n",
                    c.output, shown, worst, hidden);
        // Both sides must be there, or the checks below say nothing.
        EXPECT_GT(shown, photo.pixelCount() / 20);
        EXPECT_GT(hidden, photo.pixelCount() / 20);
        EXPECT_LE(worst, 2) << "at " << worstAt % photo.width << "," << worstAt / photo.width;
        EXPECT_EQ(notOpaque, 0u) << "where the photo shows";
        EXPECT_EQ(notTransparent, 0u) << "where it is keyed away";
    }
}

// What a matte covers: the keyed area (pixels above half) and the soft band
// (pixels neither black nor white).
struct MatteMeasure {
    size_t area = 0;
    size_t softBand = 0;
};

MatteMeasure measure(const host::Image& matte) {
    MatteMeasure m;
    for (size_t p = 0; p < matte.pixelCount(); ++p) {
        const uint8_t level = matte.rgba[p * 4];
        m.area += level > 127 ? 1 : 0;
        m.softBand += level > 0 && level < 255 ? 1 : 0;
    }
    return m;
}

// Each setting against a frame at the defaults just before it, on one
// instance whose analysis has settled, so that both frames key the same mask.
TEST_F(PersonKeyThroughHostTest, ThresholdGrowShrinkAndFeatherMoveTheMatteTheRightWay) {
    enum class Measure { Area, SoftBand };
    struct Case {
        const char* param;
        float value;
        Measure measure;
        int sign;  // +1: more than at the defaults, -1: less
    };
    const Case cases[] = {
        {"Grow/Shrink", 1.0f, Measure::Area, +1}, {"Grow/Shrink", 0.0f, Measure::Area, -1},
        {"Threshold", 0.1f, Measure::Area, +1},   {"Threshold", 0.9f, Measure::Area, -1},
        {"Feather", 1.0f, Measure::SoftBand, +1}, {"Feather", 0.0f, Measure::SoftBand, -1},
    };
    host::Image photo;
    host::Image cutout;
    if (!loadCutOut("a01", photo, cutout)) GTEST_SKIP() << "shared test data not found at " << kAlphaDir;
    host::premultiply(photo);
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(photo, photo.width, photo.height, photo.width, photo.height, error)) << error;
    ffgl::InstanceHandle instance =
        plugin->instantiate(static_cast<uint32_t>(photo.width), static_cast<uint32_t>(photo.height));
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(host::applyParameters(*plugin, instance, {{"Output", output("Matte")}}, error)) << error;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnalysisWaitMs);
    int frame = 0;
    while (host::findLabelledTexture(kPersonMaskLabel) == 0 && std::chrono::steady_clock::now() < limit) {
        if (frame > 0) std::this_thread::sleep_for(std::chrono::milliseconds(host::kWaitFrameIntervalMs));
        ASSERT_TRUE(host::presentFrame(*plugin, instance, rig, frame++, error)) << error;
    }
    ASSERT_NE(host::findLabelledTexture(kPersonMaskLabel), 0u) << "no person mask";

    // One frame with `params`: what its matte covers and the mask it keyed.
    struct Keyed {
        MatteMeasure matte;
        std::vector<uint8_t> mask;
    };
    auto frameWith = [&](const Params& params) {
        Keyed keyed;
        EXPECT_TRUE(host::applyParameters(*plugin, instance, params, error)) << error;
        EXPECT_TRUE(host::presentFrame(*plugin, instance, rig, frame++, error)) << error;
        keyed.matte = measure(rig.readOutput());
        host::Image mask;
        EXPECT_TRUE(host::readGreyTexture(host::findLabelledTexture(kPersonMaskLabel), mask, error)) << error;
        keyed.mask = std::move(mask.rgba);
        return keyed;
    };
    for (const Case& c : cases) {
        const float defaultValue = plugin->parameterDefault(static_cast<uint32_t>(plugin->parameterIndex(c.param)));
        // A later result of the analysis may replace the mask between the two
        // frames; then the pair says nothing and is taken again.
        Keyed atDefaults;
        Keyed changed;
        for (int attempt = 0; attempt < 20 && (attempt == 0 || atDefaults.mask != changed.mask); ++attempt) {
            atDefaults = frameWith({{c.param, defaultValue}});
            changed = frameWith({{c.param, c.value}});
        }
        ASSERT_TRUE(host::applyParameters(*plugin, instance, {{c.param, defaultValue}}, error)) << error;
        ASSERT_TRUE(atDefaults.mask == changed.mask) << "the mask changed between every pair of frames";
        const bool byArea = c.measure == Measure::Area;
        const size_t before = byArea ? atDefaults.matte.area : atDefaults.matte.softBand;
        const size_t after = byArea ? changed.matte.area : changed.matte.softBand;
        std::printf("[ figures  ] %s %.1f: %s %zu pixels, %zu at the defaults\n", c.param, c.value,
                    byArea ? "keyed area" : "soft band", after, before);
        if (c.sign > 0) {
            EXPECT_GT(after, before) << c.param << " " << c.value;
        } else {
            EXPECT_LT(after, before) << c.param << " " << c.value;
        }
    }
    EXPECT_TRUE(plugin->deinstantiate(instance));
    rig.release();
}

}  // namespace
