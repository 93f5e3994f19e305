// The clip reader and writer on the clips users bring: sizes from one pixel
// to 4K, 8- and 10-bit YUV, grey and RGBA, clips with alpha, and phone clips
// that are stored on their side. No GL: this suite also runs under valgrind,
// which sees the writes FFmpeg's own vector code makes (ASan does not
// instrument FFmpeg).
#include "tests/support/clip_fixtures.h"
#include "guarded_heap.h"
#include "tests/support/harness.h"

#include "host/clip_reader.h"
#include "host/clip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using hosttest::ClipCase;
using hosttest::PatternClip;

const uint8_t* pixelAt(const host::Image& picture, int x, int y) {
    return &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
}

// The background at the centre (or the one pixel), and on pictures that
// carry it the white block in the top left corner. A kept alpha may be one
// step high: libswscale rounds 8-bit alpha from 128 up one step on its way
// into an alpha plane of its own (the clip's, written by the fixture).
void expectPatternFrame(const host::Image& picture, const PatternClip& clip, int index, bool alphaKept,
                        const std::string& where) {
    ASSERT_EQ(picture.width, clip.width) << where;
    ASSERT_EQ(picture.height, clip.height) << where;
    ASSERT_TRUE(picture.hasValidSize()) << where;
    int background[3];
    hosttest::patternBackground(clip, index, background);
    const uint8_t* centre = pixelAt(picture, clip.width / 2, clip.height / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], background[c], 14) << where << " frame " << index << " channel " << c;
    if (alphaKept) {
        EXPECT_NEAR(centre[3], 160, 1) << where << " frame " << index;
    } else {
        EXPECT_EQ(centre[3], 255) << where << " frame " << index;
    }
    if (clip.width < 8 || clip.height < 8) return;
    const uint8_t* block = pixelAt(picture, clip.width / 8, clip.height / 8);
    for (int c = 0; c < 4; ++c) EXPECT_GE(block[c], 235) << where << " frame " << index << " channel " << c;
}

class ClipFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = hosttest::tempPath("clipio", "");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    void TearDown() override { hosttest::runCommand({"rm", "-rf", folder}); }
    std::string in(const std::string& name) const { return folder + "/" + name; }
    std::string folder;
};

class ClipIo : public ClipFolder, public ::testing::WithParamInterface<ClipCase> {};

// Every frame is read at its size and with its picture, written to H.264
// (or PNG where H.264 cannot take the size) and read back the same.
TEST_P(ClipIo, EveryFrameReadsAndWritesWhole) {
    const ClipCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(hosttest::writePatternClip(in(c.input), c.clip, error)) << error;
    const bool alphaKept = hosttest::carriesAlpha(c.clip);

    const size_t placedBefore = hosttest::GuardedHeap::blocksPlaced();
    hosttest::GuardedHeap guarded;
    host::ClipReader reader;
    ASSERT_TRUE(reader.open(in(c.input), host::kSequenceFrameRate, error)) << error;
    EXPECT_EQ(reader.width(), c.clip.width);
    EXPECT_EQ(reader.height(), c.clip.height);
    const bool even = c.clip.width % 2 == 0 && c.clip.height % 2 == 0;
    const std::string output = in(even ? "out.mp4" : "out_%03d.png");
    host::ClipWriter writer;
    std::string note;
    ASSERT_TRUE(writer.open(output, host::VideoCodec::H264, reader.width(), reader.height(), reader.frameRate(),
                            reader.timeBase(), {}, note, error))
        << error;
    host::Image frame;
    host::FrameTiming timing;
    int frames = 0;
    while (reader.next(frame, timing, error)) {
        expectPatternFrame(frame, c.clip, frames, alphaKept, "read");
        ASSERT_TRUE(writer.write(frame, timing, error)) << error;
        ++frames;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(frames, c.clip.frames);
    ASSERT_TRUE(writer.finish(error)) << error;
    EXPECT_EQ(writer.framesWritten(), c.clip.frames);

    host::ClipReader back;
    ASSERT_TRUE(back.open(output, host::kSequenceFrameRate, error)) << error;
    int readBack = 0;
    while (back.next(frame, timing, error)) {
        // H.264 has no alpha; PNG keeps it.
        expectPatternFrame(frame, c.clip, readBack, alphaKept && !even, "written");
        ++readBack;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(readBack, c.clip.frames);
    EXPECT_GT(hosttest::GuardedHeap::blocksPlaced(), placedBefore + 2 * c.clip.frames) << "the frames were guarded";
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipIo, ::testing::ValuesIn(hosttest::kUserClips),
                         [](const ::testing::TestParamInfo<ClipCase>& clipCase) { return std::string(clipCase.param.name); });

// A phone held upright records its picture on its side and says in the
// display matrix how to turn it (FFmpeg's command line turns a "rotate"
// tag into the same matrix). Coded 64x48 with the white block top left.
struct RotationCase {
    const char* name;
    int rotation;  // clockwise, as recorded
    bool hflip;       // then mirrored left to right
    bool blockRight;  // where the white block must end up
    bool blockBottom;
};

const RotationCase kRotations[] = {
    {"none", 0, false, false, false},
    {"quarter", 90, false, true, false},
    {"half", 180, false, true, true},
    {"three_quarters", 270, false, false, true},
    {"mirrored", 0, true, true, false},
    {"quarter_mirrored", 90, true, false, false},
};

using ClipRotation = ClipFolder;

TEST_F(ClipRotation, FramesComeUprightAtTheUprightSize) {
    for (const RotationCase& r : kRotations) {
        SCOPED_TRACE(r.name);
        PatternClip clip{"libx264", "yuv420p", 64, 48, 2};
        clip.displayRotation = r.rotation;
        clip.hflip = r.hflip;
        const std::string path = in(std::string(r.name) + ".mp4");
        std::string error;
        ASSERT_TRUE(hosttest::writePatternClip(path, clip, error)) << error;
        hosttest::GuardedHeap guarded;
        host::ClipReader reader;
        ASSERT_TRUE(reader.open(path, host::kSequenceFrameRate, error)) << error;
        const bool sideways = r.rotation % 180 != 0;
        const int width = sideways ? 48 : 64;
        const int height = sideways ? 64 : 48;
        EXPECT_EQ(reader.width(), width);
        EXPECT_EQ(reader.height(), height);
        EXPECT_EQ(reader.displayRotation(), r.rotation);
        EXPECT_EQ(reader.displayMirrored(), r.hflip);
        host::Image frame;
        host::FrameTiming timing;
        int frames = 0;
        while (reader.next(frame, timing, error)) {
            ASSERT_EQ(frame.width, width);
            ASSERT_EQ(frame.height, height);
            // Near each corner: white only at the block's.
            for (const bool right : {false, true}) {
                for (const bool bottom : {false, true}) {
                    const int x = right ? width - 1 - width / 8 : width / 8;
                    const int y = bottom ? height - 1 - height / 8 : height / 8;
                    const bool white = pixelAt(frame, x, y)[0] > 235 && pixelAt(frame, x, y)[1] > 235 &&
                                       pixelAt(frame, x, y)[2] > 235;
                    EXPECT_EQ(white, right == r.blockRight && bottom == r.blockBottom)
                        << "frame " << frames << " corner " << (bottom ? "bottom " : "top ")
                        << (right ? "right" : "left");
                }
            }
            ++frames;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(frames, 2);
    }
}

// Frame `index` of the alpha clips: a busy colour pattern (every pixel
// unlike its neighbours, which is where a lossy codec errs most), shifted in
// colour from frame to frame, and alpha climbing from 0 to 255 along each
// row, shifted too, so frames swapped or a picture turned cannot match.
host::Image alphaFrame(int width, int height, int index) {
    host::Image picture = hosttest::makePattern(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &picture.rgba[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<uint8_t>(pixel[0] + index * 40);
            pixel[3] = static_cast<uint8_t>((x * 255 / std::max(1, width - 1) + index * 29) % 256);
        }
    }
    return picture;
}

// ProRes codes its alpha plane without loss; what moves it is the 8-bit to
// 10-bit conversion on the way in and back, one step at most, and never at
// 0 or 255, so what was opaque or fully transparent stays so. The colour
// goes through 10-bit YUV and ProRes's quantiser: 4 steps is twice what the
// busy pattern shows, and far below what a wrong matrix, swapped channels or
// a premultiplied colour would. A fully transparent pixel's colour carries
// nothing and is not compared.
constexpr int kProResAlphaTolerance = 1;
constexpr int kProResColourTolerance = 4;

struct AlphaClipCase {
    const char* name;
    int width;
    int height;
};

// 4:4:4 takes odd sides, unlike H.264's 4:2:0.
const AlphaClipCase kAlphaClips[] = {{"even_64x48", 64, 48}, {"odd_33x17", 33, 17}};

TEST_F(ClipFolder, ProResKeepsTheAlphaAndColourItWasGiven) {
    constexpr int kFrames = 4;
    for (const AlphaClipCase& c : kAlphaClips) {
        SCOPED_TRACE(c.name);
        const std::string path = in(std::string(c.name) + ".mov");
        std::string error;
        std::string note;
        hosttest::GuardedHeap guarded;
        host::ClipWriter writer;
        ASSERT_TRUE(writer.open(path, host::VideoCodec::ProRes4444, c.width, c.height, {10, 1}, {1, 10}, {}, note,
                                error))
            << error;
        EXPECT_TRUE(writer.keepsAlpha());
        for (int index = 0; index < kFrames; ++index)
            ASSERT_TRUE(writer.write(alphaFrame(c.width, c.height, index), {index, 1}, error)) << error;
        ASSERT_TRUE(writer.finish(error)) << error;

        host::ClipReader reader;
        ASSERT_TRUE(reader.open(path, host::kSequenceFrameRate, error)) << error;
        EXPECT_EQ(reader.codecName(), "prores");
        host::Image frame;
        host::FrameTiming timing;
        int frames = 0;
        while (reader.next(frame, timing, error)) {
            ASSERT_EQ(frame.width, c.width);
            ASSERT_EQ(frame.height, c.height);
            EXPECT_NEAR(static_cast<double>(timing.start) * reader.timeBase().perSecond(), frames * 0.1, 1e-6);
            const host::Image sent = alphaFrame(c.width, c.height, frames);
            for (size_t i = 0; i < sent.rgba.size(); i += 4) {
                const size_t pixel = i / 4;
                const int sentAlpha = sent.rgba[i + 3];
                const int alpha = frame.rgba[i + 3];
                const int tolerance = sentAlpha == 0 || sentAlpha == 255 ? 0 : kProResAlphaTolerance;
                ASSERT_NEAR(alpha, sentAlpha, tolerance) << "frame " << frames << " pixel " << pixel;
                if (sentAlpha == 0) continue;
                for (int channel = 0; channel < 3; ++channel)
                    ASSERT_NEAR(frame.rgba[i + channel], sent.rgba[i + channel], kProResColourTolerance)
                        << "frame " << frames << " pixel " << pixel << " channel " << channel << " alpha " << sentAlpha;
            }
            ++frames;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(frames, kFrames);
    }
}

// Colour bars coded the ways clips come (BT.601 or BT.709, limited or full
// range, tagged or not) read back as the bars: the reader converts by the
// clip's own tags, and an untagged clip by its size as players do. FFV1 is
// lossless and 4:4:4, so all that is left is the 8-bit rounding; one H.264
// clip shows the tags travel in its stream too.
TEST_F(ClipFolder, ColourBarsReadBackByTheClipsOwnColourTags) {
    using Matrix = PatternClip::Matrix;
    struct BarsCase {
        const char* name;
        const char* encoder;
        const char* pixelFormat;
        int width, height;
        Matrix matrix;
        bool fullRange, tagged;
        const char* file;
    };
    const BarsCase cases[] = {
        {"BT.601 limited, tagged", "ffv1", "yuv444p", 64, 48, Matrix::Bt601, false, true, "601.mkv"},
        {"BT.709 limited, tagged", "ffv1", "yuv444p", 64, 48, Matrix::Bt709, false, true, "709.mkv"},
        {"BT.709 full range, tagged", "ffv1", "yuv444p", 64, 48, Matrix::Bt709, true, true, "709full.mkv"},
        {"BT.601 full range, tagged", "ffv1", "yuv444p", 64, 48, Matrix::Bt601, true, true, "601full.mkv"},
        {"BT.601 in HD, tagged", "ffv1", "yuv444p", 1280, 720, Matrix::Bt601, false, true, "601hd.mkv"},
        {"untagged SD (BT.601)", "ffv1", "yuv444p", 64, 48, Matrix::Bt601, false, false, "sd.mkv"},
        {"untagged HD (BT.709)", "ffv1", "yuv444p", 1280, 720, Matrix::Bt709, false, false, "hd.mkv"},
        {"H.264 BT.709, tagged", "libx264", "yuv444p", 64, 48, Matrix::Bt709, false, true, "709.mp4"},
    };
    constexpr int kTolerance = 2;
    for (const BarsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatternClip clip;
        clip.encoder = c.encoder;
        clip.pixelFormat = c.pixelFormat;
        clip.width = c.width;
        clip.height = c.height;
        clip.frames = 1;
        clip.matrix = c.matrix;
        clip.fullRange = c.fullRange;
        clip.tagged = c.tagged;
        clip.colourBars = true;
        std::string error;
        ASSERT_TRUE(hosttest::writePatternClip(in(c.file), clip, error)) << error;
        host::ClipReader reader;
        ASSERT_TRUE(reader.open(in(c.file), host::kSequenceFrameRate, error)) << error;
        host::Image frame;
        host::FrameTiming timing;
        ASSERT_TRUE(reader.next(frame, timing, error)) << error;
        ASSERT_EQ(frame.width, c.width);
        for (int bar = 0; bar < 8; ++bar) {
            const uint8_t* pixel = pixelAt(frame, (2 * bar + 1) * c.width / 16, c.height / 2);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(pixel[channel], hosttest::kColourBars[bar][channel], kTolerance)
                    << "bar " << bar << " channel " << channel;
        }
    }
}

// What the writer puts out says what it is: FFmpeg's own ffprobe reads
// BT.709 primaries, transfer and matrix and limited range from the H.264
// and the ProRes clip, and a PNG of a sequence carries an sRGB chunk.
TEST_F(ClipFolder, WrittenClipsCarryTheirColourTags) {
    struct TagCase {
        const char* file;
        host::VideoCodec codec;
    };
    const TagCase cases[] = {{"out.mp4", host::VideoCodec::H264}, {"out.mov", host::VideoCodec::ProRes4444}};
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.file);
        host::ClipWriter writer;
        std::string note;
        std::string error;
        ASSERT_TRUE(writer.open(in(c.file), c.codec, 64, 48, {10, 1}, {1, 10}, {}, note, error)) << error;
        for (int index = 0; index < 3; ++index)
            ASSERT_TRUE(writer.write(hosttest::colourBars(64, 48), {index, 1}, error)) << error;
        ASSERT_TRUE(writer.finish(error)) << error;
        const hosttest::CommandResult probe =
            hosttest::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=color_range,color_space,color_transfer,color_primaries", "-of",
                                  "default=noprint_wrappers=1", in(c.file)});
        ASSERT_EQ(probe.exitCode, 0) << "ffprobe (Debian's ffmpeg package): " << probe.output;
        for (const char* tag : {"color_range=tv", "color_space=bt709", "color_transfer=bt709",
                                "color_primaries=bt709"})
            EXPECT_NE(probe.output.find(tag), std::string::npos) << tag << " in:\n" << probe.output;
    }

    host::ClipWriter writer;
    std::string note;
    std::string error;
    ASSERT_TRUE(writer.open(in("f_%03d.png"), host::VideoCodec::H264, 64, 48, {10, 1}, {1, 10}, {}, note, error))
        << error;
    ASSERT_TRUE(writer.write(hosttest::colourBars(64, 48), {0, 1}, error)) << error;
    ASSERT_TRUE(writer.finish(error)) << error;
    FILE* file = std::fopen(in("f_001.png").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    unsigned char head[46] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    ASSERT_EQ(got, sizeof head);
    // After the signature and IHDR: length 1, "sRGB", intent 0, and a CRC
    // that FFmpeg's CRC-32 agrees with.
    const unsigned char* chunk = head + 33;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk + 4), 4), "sRGB");
    EXPECT_EQ(chunk[3], 1);
    EXPECT_EQ(chunk[8], 0);
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, chunk + 4, 5) ^ UINT32_MAX;
    const uint32_t stored = uint32_t(chunk[9]) << 24 | uint32_t(chunk[10]) << 16 | uint32_t(chunk[11]) << 8 | chunk[12];
    EXPECT_EQ(stored, crc);
    host::Image read;
    ASSERT_TRUE(host::loadImage(in("f_001.png"), read, error)) << error;
    EXPECT_EQ(read.rgba, hosttest::colourBars(64, 48).rgba) << "the chunk leaves the picture as it was";
}

TEST_F(ClipFolder, ProResGoesIntoAMovOnly) {
    for (const char* name : {"out.mp4", "out.mkv", "out_%03d.png"}) {
        host::ClipWriter writer;
        std::string note;
        std::string error;
        EXPECT_FALSE(writer.open(in(name), host::VideoCodec::ProRes4444, 64, 48, {10, 1}, {1, 10}, {}, note, error))
            << name;
        EXPECT_NE(error.find("ProRes 4444 is written into a .mov only"), std::string::npos) << name << ": " << error;
    }
}

}  // namespace
