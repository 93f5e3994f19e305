// qorfx-render on the clips users bring, against the stand-in plugin (which
// copies its input): every size from one pixel to 4K and every pixel format
// goes in, every frame comes out at the clip's size (with its alpha in a PNG
// sequence), and a phone clip stored on its side comes out upright.
#include "tests/support/clip_fixtures.h"
#include "tests/support/harness.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

using hosttest::ClipCase;
using hosttest::CommandResult;
using hosttest::PatternClip;

class RenderFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = hosttest::tempPath("clipformats", "");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    void TearDown() override { hosttest::runCommand({"rm", "-rf", folder}); }
    std::string in(const std::string& name) const { return folder + "/" + name; }

    CommandResult render(const std::string& input, const std::string& output) const {
        return hosttest::runCommand({QORFX_RENDER_EXE, input, "-o", output, "--plugin", QORFX_FAKE_PLUGIN});
    }

    std::string folder;
};

class RenderClip : public RenderFolder, public ::testing::WithParamInterface<ClipCase> {};

void expectBackground(const uint8_t* pixel, const PatternClip& clip, int index, const std::string& where) {
    int background[3];
    hosttest::patternBackground(clip, index, background);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], background[c], 14) << where << " channel " << c;
}

// H.264 where its even sides allow, a PNG sequence otherwise.
TEST_P(RenderClip, EveryFrameComesOutAtTheClipsSize) {
    const ClipCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(hosttest::writePatternClip(in(c.input), c.clip, error)) << error;
    const bool even = c.clip.width % 2 == 0 && c.clip.height % 2 == 0;
    const std::string output = in(even ? "out.mp4" : "out_%03d.png");
    const CommandResult result = render(in(c.input), output);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string size = std::to_string(c.clip.width) + "x" + std::to_string(c.clip.height);
    EXPECT_NE(result.output.find("-> " + output + " (" + size + "), " + std::to_string(c.clip.frames) + " frames"),
              std::string::npos)
        << result.output;
    const int last = c.clip.frames - 1;
    if (even) {
        hosttest::ClipFacts facts;
        ASSERT_TRUE(hosttest::readClipFacts(output, last, facts, error)) << error;
        EXPECT_EQ(facts.videoFrames, c.clip.frames);
        EXPECT_EQ(facts.width, c.clip.width);
        EXPECT_EQ(facts.height, c.clip.height);
        expectBackground(facts.middleRgb, c.clip, last, "last frame's centre");
        return;
    }
    for (int frame = 0; frame < c.clip.frames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "out_%03d.png", frame + 1);
        host::Image picture;
        ASSERT_TRUE(host::loadImage(in(name), picture, error)) << error;
        EXPECT_EQ(picture.width, c.clip.width);
        EXPECT_EQ(picture.height, c.clip.height);
        const size_t centre = (static_cast<size_t>(picture.height / 2) * picture.width + picture.width / 2) * 4;
        expectBackground(&picture.rgba[centre], c.clip, frame, name);
        // PNG keeps the alpha the stand-in passed on (one step of rounding
        // on the way into the clip's own alpha plane, see clip_io_test).
        EXPECT_NEAR(picture.rgba[centre + 3], hosttest::carriesAlpha(c.clip) ? 160 : 255, 1) << name;
    }
    char past[32];
    std::snprintf(past, sizeof past, "out_%03d.png", c.clip.frames + 1);
    struct stat status;
    EXPECT_NE(stat(in(past).c_str(), &status), 0) << "no frame past the clip's";
}

INSTANTIATE_TEST_SUITE_P(Clips, RenderClip, ::testing::ValuesIn(hosttest::kUserClips),
                         [](const ::testing::TestParamInfo<ClipCase>& clipCase) {
                             return std::string(clipCase.param.name);
                         });

// Recorded 64x48 with the phone turned a quarter clockwise: the plugin is
// handed, and the output holds, the 48x64 upright picture, with the block
// that was stored top left now top right.
TEST_F(RenderFolder, PhoneClipOnItsSideComesOutUpright) {
    PatternClip clip{"libx264", "yuv420p", 64, 48, 3};
    clip.displayRotation = 90;
    std::string error;
    ASSERT_TRUE(hosttest::writePatternClip(in("phone.mp4"), clip, error)) << error;
    for (const std::string& output : {in("upright.mp4"), in("upright_%03d.png")}) {
        const CommandResult result = render(in("phone.mp4"), output);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("(48x64, h264"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("turned 90 degrees clockwise to show upright"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("-> " + output + " (48x64), 3 frames"), std::string::npos) << result.output;
    }
    hosttest::ClipFacts facts;
    ASSERT_TRUE(hosttest::readClipFacts(in("upright.mp4"), 2, facts, error)) << error;
    EXPECT_EQ(facts.videoFrames, 3);
    host::Image png;
    ASSERT_TRUE(host::loadImage(in("upright_003.png"), png, error)) << error;
    for (const host::Image* picture : {&facts.probe, &png}) {
        ASSERT_EQ(picture->width, 48);
        ASSERT_EQ(picture->height, 64);
        const auto white = [picture](int x, int y) {
            const uint8_t* pixel = &picture->rgba[(static_cast<size_t>(y) * picture->width + x) * 4];
            return pixel[0] > 235 && pixel[1] > 235 && pixel[2] > 235;
        };
        EXPECT_TRUE(white(42, 8)) << "top right";
        EXPECT_FALSE(white(5, 8)) << "top left";
        EXPECT_FALSE(white(42, 56)) << "bottom right";
        EXPECT_FALSE(white(5, 56)) << "bottom left";
    }
}

}  // namespace
