// The depth key through plugMain alone, on the shared indoor scenes with
// measured distance: the Depth picture must rank against the measurement as
// the look's depth map does, the key of the nearer half of the depth scale
// must hold the nearer part of the room, Invert its complement and Cut-out
// the input under the key. Every render waits for the first depth map, as a
// host's still would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/harness_contract.h"
#include "host/host.h"
#include "tests/support/image_metrics.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/measured_depth.h"

namespace {

using Params = std::vector<std::pair<std::string, float>>;
using testsupport::DepthScene;
using testsupport::kDepthScenes;

const std::string kSceneDir = QORFX_SHARED_DIR "/testdata/depth/";
// Small, software GL being slow; the depth map itself is 224 x 224 whatever
// the output.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

class DepthKeyThroughHostTest : public LoadedPluginTest {
protected:
    static void SetUpTestSuite() { openSuiteLibrary(QORFX_DEPTH_KEY_PATH); }

    static float output(const char* element) {
        const float value = optionValue(*plugin, "Output", element);
        EXPECT_GE(value, 0.0f) << "no Output element " << element;
        return value;
    }

    // A still at kWidth x kHeight, straight alpha: frames at a host's pace
    // until the first depth map is in use, or a single frame.
    static host::Image render(const host::Image& photo, const Params& params, bool awaitDepth = true) {
        host::RenderOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.params = params;
        if (awaitDepth) options.awaitTextures = {contract::kDepthMapLabel};
        options.waitLimitMs = kAnalysisWaitMs;
        host::StillResult result;
        std::string error;
        EXPECT_TRUE(host::renderStill(*plugin, photo, options, result, error)) << error;
        EXPECT_TRUE(result.allArrived) << "no depth map after " << result.waitedSeconds << " s";
        return result.output;
    }
};

// Back to the premultiplied form the effect drew, for a product with the key.
host::Image premultiplied(host::Image image) {
    host::premultiply(image);
    return image;
}

bool haveScenes() { return std::ifstream(testsupport::sceneDepthPath(kSceneDir, kDepthScenes[0])).good(); }

// The scene's photo and its measured distance at the output's size.
void loadScene(const DepthScene& scene, host::Image& photo, std::vector<uint16_t>& truth) {
    std::string error;
    ASSERT_TRUE(host::loadImage(testsupport::scenePhotoPath(kSceneDir, scene), photo, error)) << error;
    ASSERT_TRUE(testsupport::loadMeasuredDepth(testsupport::sceneDepthPath(kSceneDir, scene), kWidth, kHeight, truth));
}

TEST_F(DepthKeyThroughHostTest, TheDepthPictureRanksAgainstMeasuredDistance) {
    if (!haveScenes()) GTEST_SKIP() << "shared test data not found at " << kSceneDir;
    double sum = 0.0;
    for (const DepthScene& scene : kDepthScenes) {
        SCOPED_TRACE(scene.stem);
        host::Image photo;
        std::vector<uint16_t> truth;
        ASSERT_NO_FATAL_FAILURE(loadScene(scene, photo, truth));
        const host::Image depth = render(photo, {{"Output", output("Depth")}});
        ASSERT_EQ(depth.pixelCount(), truth.size());
        std::vector<double> levels;
        std::vector<double> measured;
        for (size_t p = 0; p < truth.size(); ++p) {
            const uint8_t* pixel = &depth.rgba[p * 4];
            // Grey to a level: the final mix over the input, even at Mix 1, may
            // round one channel the other way.
            ASSERT_LE(std::abs(pixel[1] - pixel[0]), 1) << "grey, pixel " << p;
            ASSERT_LE(std::abs(pixel[2] - pixel[0]), 1) << "grey, pixel " << p;
            ASSERT_EQ(pixel[3], 255) << "opaque like the photo, pixel " << p;
            if (truth[p] == 0) continue;
            levels.push_back(pixel[0]);
            measured.push_back(truth[p]);
        }
        ASSERT_GT(measured.size(), truth.size() / 2) << "pixels with a measurement";
        const double figure = testsupport::spearman(levels, measured);
        std::printf("[ depth ] %-34s Depth output against measured distance %+.3f, %zu pixels\n", scene.stem,
                    figure, measured.size());
        EXPECT_LE(figure, -0.3) << "near must be white: a figure near 0 or positive means a flipped picture";
        sum += figure;
    }
    const double mean = sum / static_cast<double>(std::size(kDepthScenes));
    std::printf("[ depth ] mean rank correlation of the Depth outputs: %+.3f\n", mean);
    EXPECT_LE(mean, -0.5);
}

TEST_F(DepthKeyThroughHostTest, TheNearHalfKeyHoldsTheNearerPartOfTheRoom) {
    if (!haveScenes()) GTEST_SKIP() << "shared test data not found at " << kSceneDir;
    // Near 0 and Far 0.5 on the map's own scale: the nearer half.
    const Params nearHalf = {{"Near", 0.0f}, {"Far", 0.5f}};
    auto with = [](Params params, const Params& more) {
        params.insert(params.end(), more.begin(), more.end());
        return params;
    };
    for (const DepthScene& scene : kDepthScenes) {
        SCOPED_TRACE(scene.stem);
        host::Image photo;
        std::vector<uint16_t> truth;
        ASSERT_NO_FATAL_FAILURE(loadScene(scene, photo, truth));
        const Params key = with(nearHalf, {{"Output", output("Key")}});
        // The input as the effect samples it, without the effect.
        const host::Image input = render(photo, {{"Mix", 0.0f}}, false);
        const host::Image firstFrame = render(photo, key, false);
        const host::Image keyed = render(photo, key);
        const host::Image inverted = render(photo, with(key, {{"Invert", 1.0f}}));
        const host::Image cutOut = premultiplied(render(photo, with(nearHalf, {{"Output", output("Cut-out")}})));
        for (const host::Image* picture : {&input, &firstFrame, &keyed, &inverted, &cutOut})
            ASSERT_EQ(picture->pixelCount(), truth.size());

        // No key is made up before the analysis has looked: nothing is keyed.
        int firstFrameAlpha = 0;
        for (size_t p = 0; p < truth.size(); ++p)
            firstFrameAlpha = std::max(firstFrameAlpha, int(firstFrame.rgba[p * 4 + 3]));
        EXPECT_EQ(firstFrameAlpha, 0) << "the first frame, before any depth map, keys nothing";

        size_t inKey = 0;
        size_t notWhite = 0;
        double distance[2] = {0.0, 0.0};  // measured, summed outside and inside the key
        size_t measuredCount[2] = {0, 0};
        int worstComplement = 0;
        int worstCutOut = 0;
        for (size_t p = 0; p < truth.size(); ++p) {
            const int alpha = keyed.rgba[p * 4 + 3];
            const bool inside = alpha > 127;
            inKey += inside ? 1 : 0;
            // Straight alpha: the key is white wherever it holds anything.
            if (inside && std::min({keyed.rgba[p * 4], keyed.rgba[p * 4 + 1], keyed.rgba[p * 4 + 2]}) < 254)
                ++notWhite;
            if (truth[p] != 0) {
                distance[inside] += truth[p];
                ++measuredCount[inside];
            }
            worstComplement = std::max(worstComplement, std::abs(inverted.rgba[p * 4 + 3] + alpha - 255));
            for (int channel = 0; channel < 4; ++channel) {
                const int expected = (input.rgba[p * 4 + channel] * alpha + 127) / 255;
                worstCutOut = std::max(worstCutOut, std::abs(cutOut.rgba[p * 4 + channel] - expected));
            }
        }
        const double fraction = static_cast<double>(inKey) / static_cast<double>(truth.size());
        ASSERT_GT(measuredCount[0], 0u) << "no measured pixel outside the key";
        ASSERT_GT(measuredCount[1], 0u) << "no measured pixel inside the key";
        const double insideMean = distance[1] / static_cast<double>(measuredCount[1]);
        const double outsideMean = distance[0] / static_cast<double>(measuredCount[0]);
        std::printf("[ depth ] %-34s key holds %.1f %% of the frame, measured %.2f m inside, %.2f m outside; "
                    "Invert off by %d at most, Cut-out by %d\n",
                    scene.stem, 100.0 * fraction, insideMean / 1000.0, outsideMean / 1000.0, worstComplement,
                    worstCutOut);
        EXPECT_GT(fraction, 0.1) << "a near half that holds almost nothing";
        EXPECT_LT(fraction, 0.9) << "a near half that holds almost everything";
        EXPECT_LT(insideMean, outsideMean) << "the key should hold the nearer part of the room";
        EXPECT_EQ(notWhite, 0u);
        EXPECT_LE(worstComplement, 2) << "Invert keys the complement";
        EXPECT_LE(worstCutOut, 3) << "Cut-out is the input under the key";
    }
}

}  // namespace
