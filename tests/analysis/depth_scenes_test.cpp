// The room's depth end to end on real indoor scenes with measured distance:
// qorfx-render through the built plugin writes the depth map it used, whose
// ranks must run against the measured distance (255 = near), and the look
// with that map must differ from the look without it. The depth network's
// own ranking on the same pixels is printed beside ours.
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nn/models.h"
#include "nn/network.h"
#include "tests/support/image_metrics.h"
#include "tests/support/measured_depth.h"

namespace {

// networkDepth fills its input and reads its output by this side, and the test holds the rendered
// map to it, so index p means the same pixel in all three depth lists.
constexpr int kSize = 224;  // the depth map's side
const std::string kSceneDir = QORFX_SHARED_DIR "/testdata/depth/";

// The depth network alone on a bilinear 224 x 224 resize (pixel centres
// aligned, edges clamped) of the photo; rows top first, larger = farther.
bool networkDepth(const std::string& path, std::vector<double>& depth) {
    int width = 0, height = 0, channels = 0;
    // Asking for 3 channels makes stb_image convert grey or alpha files, so the index arithmetic
    // below can count on RGB. The deleter frees the pixels on every return path.
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 3),
                                                            stbi_image_free);
    if (!pixels) return false;
    nn::Network network;
    if (!network.load(nn::kModelDepth)) return false;
    float* input = network.tensorData(network.inputIndex());
    auto at = [&](int x, int y, int c) {
        // Sample positions can fall outside the photo: at height 120 the first row gives y0 = -1
        // and the last asks for row 120. Clamping repeats the edge pixel there.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return pixels.get()[(static_cast<size_t>(y) * width + x) * 3 + c] / 255.0;
    };
    for (int y = 0; y < kSize; ++y) {
        const double fy = (y + 0.5) * height / kSize - 0.5;
        // floor, not a plain cast, which would round towards zero. For fy = -0.23 floor gives -1
        // and a weight of 0.77; a cast would give 0 and a negative weight.
        const int y0 = static_cast<int>(std::floor(fy));
        const double wy = fy - y0;
        for (int x = 0; x < kSize; ++x) {
            const double fx = (x + 0.5) * width / kSize - 0.5;
            const int x0 = static_cast<int>(std::floor(fx));
            const double wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                const double top = at(x0, y0, c) * (1 - wx) + at(x0 + 1, y0, c) * wx;
                const double bottom = at(x0, y0 + 1, c) * (1 - wx) + at(x0 + 1, y0 + 1, c) * wx;
                input[(static_cast<size_t>(y) * kSize + x) * 3 + c] = static_cast<float>(top * (1 - wy) + bottom * wy);
            }
        }
    }
    network.run();
    const float* out = network.tensorData(network.outputIndex());
    // Copied out because the network ends with this function.
    depth.assign(out, out + kSize * kSize);
    return true;
}

using testsupport::kDepthScenes;
using testsupport::meanColourDifference;
using testsupport::spearman;

using hosttest::loadOrFail;

TEST(DepthOnRealRooms, MapRanksAgainstMeasuredDistanceAndChangesTheLook) {
    // Only the first scene's depth file decides whether to skip. With it present, a later scene
    // whose files cannot be read fails the test.
    if (!std::ifstream(testsupport::sceneDepthPath(kSceneDir, kDepthScenes[0])).good())
        GTEST_SKIP() << "shared test data not found at " << kSceneDir;

    double sum = 0.0;
    for (const testsupport::DepthScene& scene : kDepthScenes) {
        SCOPED_TRACE(scene.stem);
        const std::string photo = testsupport::scenePhotoPath(kSceneDir, scene);
        const std::string withDepth = hosttest::tempPath("with_depth", ".png");
        const std::string withoutDepth = hosttest::tempPath("without_depth", ".png");
        const std::string depthPath = hosttest::tempPath("depth", ".png");
        const hosttest::CommandResult rendered = hosttest::runCommand(
            {QORFX_RENDER_EXE, photo, "-o", withDepth, "--size", "160x120", "--depth-out", depthPath});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
        // One frame without waiting: the first frame never has a depth map.
        const hosttest::CommandResult first = hosttest::runCommand(
            {QORFX_RENDER_EXE, photo, "-o", withoutDepth, "--size", "160x120", "--wait-ms", "0"});
        ASSERT_EQ(first.exitCode, 0) << first.output;

        const host::Image map = loadOrFail(depthPath);
        const double lookChange = meanColourDifference(loadOrFail(withDepth), loadOrFail(withoutDepth));
        // Both pictures and the map are already in memory, so the files can go before the checks
        // that may end the test early.
        for (const std::string& path : {withDepth, withoutDepth, depthPath}) std::remove(path.c_str());
        ASSERT_EQ(map.width, kSize);
        ASSERT_EQ(map.height, kSize);
        // Equal colour channels let the ranking below read red alone as the depth value.
        for (size_t p = 0; p < map.pixelCount(); ++p) {
            ASSERT_EQ(map.rgba[p * 4 + 1], map.rgba[p * 4]) << "grey, pixel " << p;
            ASSERT_EQ(map.rgba[p * 4 + 2], map.rgba[p * 4]) << "grey, pixel " << p;
            ASSERT_EQ(map.rgba[p * 4 + 3], 255) << "opaque, pixel " << p;
        }
        EXPECT_GT(lookChange, 3.0) << "the look with depth should differ visibly from the look without";

        std::vector<uint16_t> truth;
        ASSERT_TRUE(testsupport::loadMeasuredDepth(testsupport::sceneDepthPath(kSceneDir, scene), kSize, kSize, truth));
        std::vector<double> network;
        ASSERT_TRUE(networkDepth(photo, network));
        std::vector<double> ours, theirs, measured;
        for (size_t p = 0; p < truth.size(); ++p) {
            // Zero marks a pixel without a measurement. Skipping it for all three lists together
            // keeps their entries paired.
            if (truth[p] == 0) continue;
            ours.push_back(map.rgba[p * 4]);
            theirs.push_back(network[p]);
            measured.push_back(truth[p]);
        }
        ASSERT_GT(measured.size(), truth.size() / 2) << "valid pixels";
        // Only ranks are compared, so bytes, network output and measured units need no common
        // scale. Ours is expected negative because near is 255, the network's positive because
        // larger is farther.
        const double ourFigure = spearman(ours, measured);
        const double networkFigure = spearman(theirs, measured);
        std::printf("[ depth ] %-34s depth map %+.3f, network alone %+.3f, look change %.1f levels, %zu pixels\n",
                    scene.stem, ourFigure, networkFigure, lookChange, measured.size());
        // The scene's stem is part of the key, since a repeated key would keep only the last
        // value.
        RecordProperty(std::string(scene.stem) + "_spearman", std::to_string(ourFigure));
        // The bound for a single scene is looser than the one for the mean. EXPECT lets the loop
        // go on, so one weak scene still leaves the others measured.
        EXPECT_LE(ourFigure, -0.3) << "near must be bright: a figure near 0 or positive means a flipped map";
        sum += ourFigure;
    }
    const double mean = sum / static_cast<double>(std::size(kDepthScenes));
    std::printf("[ depth ] mean rank correlation of the depth maps: %+.3f\n", mean);
    // Scenes that all sit at -0.35 pass one by one but fail here.
    EXPECT_LE(mean, -0.5);
}

}  // namespace
