// qorfx-render on the shared test clip and picture sequence, through the real
// plugin. Small output sizes: software GL is slow; the clip's own frames are
// still decoded at 1080p. Skipped when ../shared is absent.
#include "tests/support/clip_fixtures.h"
#include "tests/support/harness.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

using hosttest::runCommand;
using hosttest::tempPath;

const std::string kRender = QORFX_RENDER_EXE;
const std::string kSequenceDir = QORFX_SHARED_DIR "/testdata/sequence";
const std::string kClip = kSequenceDir + "/s01_two_people_room_1080p_2.5s.mp4";
const std::string kFrames = kSequenceDir + "/s01_frames_960x540/f_%03d.png";

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

host::Image loadOrFail(const std::string& path) {
    host::Image image;
    std::string error;
    EXPECT_TRUE(host::loadImage(path, image, error)) << error;
    return image;
}

TEST(PluginClip, VideoKeepsFrameCountRateAndDuration) {
    if (!exists(kClip)) GTEST_SKIP() << kClip << " is absent";
    const std::string output = tempPath("clip", ".mp4");
    const hosttest::CommandResult result = runCommand({kRender, kClip, "-o", output, "--size", "320x180"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    hosttest::ClipFacts input;
    hosttest::ClipFacts rendered;
    std::string error;
    ASSERT_TRUE(hosttest::readClipFacts(kClip, 0, input, error)) << error;
    ASSERT_TRUE(hosttest::readClipFacts(output, 0, rendered, error)) << error;
    std::remove(output.c_str());
    EXPECT_EQ(input.videoFrames, 72);
    EXPECT_EQ(rendered.videoFrames, input.videoFrames);
    EXPECT_EQ(rendered.rateNumerator, input.rateNumerator);
    EXPECT_EQ(rendered.rateDenominator, input.rateDenominator);
    EXPECT_NEAR(rendered.durationSeconds, input.durationSeconds, 0.002);
    EXPECT_EQ(rendered.width, 320);
    EXPECT_EQ(rendered.videoCodec, "h264");
}

// Offline timing on the picture sequence: every output frame, and a contact
// sheet whose first row already shows a person mask and a depth map (live
// timing shows neither on the first frame: the analyses have not run yet).
TEST(PluginClip, SequenceOfflineWithContactSheet) {
    if (!exists(kSequenceDir + "/s01_frames_960x540/f_001.png")) GTEST_SKIP() << "sequence is absent";
    const std::string folder = tempPath("seq", "");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string sheetPath = folder + "/sheet.png";
    const hosttest::CommandResult result = runCommand({kRender, kFrames, "-o", folder + "/o_%03d.png", "--size",
                                                       "320x180", "--offline", "--sheet", sheetPath,
                                                       "--sheet-frames", "0,17"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (int frame = 1; frame <= 18; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/o_%03d.png", frame);
        EXPECT_TRUE(exists(folder + name)) << name;
    }
    EXPECT_FALSE(exists(folder + "/o_019.png"));
    const host::Image sheet = loadOrFail(sheetPath);
    runCommand({"rm", "-rf", folder});
    // Sheet layout: 10 px margins, a 120 px label column, a 34 px header,
    // panels of 320 x 180 in the order input, look, person mask, depth map.
    ASSERT_EQ(sheet.width, 10 + 120 + 4 * 330);
    ASSERT_EQ(sheet.height, 34 + 2 * 190 + 10);
    for (int column : {2, 3}) {
        int dark = 0;
        int bright = 0;
        for (int y = 34; y < 34 + 180; ++y)
            for (int x = 130 + column * 330; x < 130 + column * 330 + 320; ++x) {
                const uint8_t grey = hosttest::channel(sheet, x, y, 0);
                dark += grey < 40;
                bright += grey > 200;
            }
        EXPECT_GT(dark, 320 * 180 / 20) << "panel " << column << " of frame 0";
        EXPECT_GT(bright, 320 * 180 / 100) << "panel " << column << " of frame 0";
    }
}

}  // namespace
