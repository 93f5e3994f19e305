// qorfx-render on the shared test clip and picture sequence, through the real
// plugins (the look, and the person key for clips with alpha). Small output sizes: software GL is slow; the clip's own frames are
// still decoded at 1080p. Skipped when ../shared is absent.
#include "tests/support/clip_fixtures.h"
#include "tests/support/harness.h"
#include "tests/support/image_metrics.h"
#include "host/clip_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

using hosttest::runCommand;
using hosttest::tempPath;

const std::string kRender = QORFX_RENDER_EXE;
const std::string kPersonKey = QORFX_PERSON_KEY_PATH;
const std::string kSequenceDir = QORFX_SHARED_DIR "/testdata/sequence";
const std::string kClip = kSequenceDir + "/s01_two_people_room_1080p_2.5s.mp4";
const std::string kFrames = kSequenceDir + "/s01_frames_960x540/f_%03d.png";

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

using hosttest::loadOrFail;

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

// A cut-out is only useful offline if its alpha survives: the person key's
// cut-out written as ProRes 4444 reads back with an alpha channel that is the
// matte the same library renders for the same frames (both offline, so each
// frame carries its own analysis in either render).
TEST(PluginClip, PersonKeyCutOutInProResCarriesTheMatteAsAlpha) {
    if (!exists(kClip)) GTEST_SKIP() << kClip << " is absent";
    const std::string folder = tempPath("prores", "");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string cutOut = folder + "/cutout.mov";
    const hosttest::CommandResult cutOutRun =
        runCommand({kRender, kClip, "-o", cutOut, "--plugin", kPersonKey, "--set", "Output=Cut-out", "--codec",
                    "prores", "--size", "320x180", "--offline"});
    ASSERT_EQ(cutOutRun.exitCode, 0) << cutOutRun.output;
    const hosttest::CommandResult matteRun =
        runCommand({kRender, kClip, "-o", folder + "/m_%03d.png", "--plugin", kPersonKey, "--set", "Output=Matte",
                    "--size", "320x180", "--offline"});
    ASSERT_EQ(matteRun.exitCode, 0) << matteRun.output;

    host::ClipReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(cutOut, host::kSequenceFrameRate, error)) << error;
    host::Image frame;
    host::FrameTiming timing;
    int frames = 0;
    int framesWithPerson = 0;
    double worst = 1.0;
    while (reader.next(frame, timing, error)) {
        ++frames;
        char name[32];
        std::snprintf(name, sizeof name, "/m_%03d.png", frames);
        const host::Image matte = loadOrFail(folder + name);
        ASSERT_EQ(matte.pixelCount(), frame.pixelCount()) << name;
        std::vector<bool> alphaKey(frame.pixelCount());
        std::vector<bool> matteKey(frame.pixelCount());
        size_t keyed = 0;
        for (size_t p = 0; p < frame.pixelCount(); ++p) {
            alphaKey[p] = frame.rgba[p * 4 + 3] > 127;
            matteKey[p] = matte.rgba[p * 4] > 127;
            keyed += matteKey[p];
        }
        framesWithPerson += keyed > frame.pixelCount() / 50;
        const double iou = testsupport::intersectionOverUnion(alphaKey, matteKey);
        EXPECT_GE(iou, 0.95) << "frame " << frames;
        worst = std::min(worst, iou);
    }
    EXPECT_TRUE(error.empty()) << error;
    runCommand({"rm", "-rf", folder});
    EXPECT_EQ(frames, 72);
    // Two people stand in the room throughout: an empty key on both sides
    // would match trivially.
    EXPECT_EQ(framesWithPerson, frames);
    std::printf("ProRes alpha against the matte: worst frame IoU %.3f over %d frames\n", worst, frames);
}

}  // namespace
