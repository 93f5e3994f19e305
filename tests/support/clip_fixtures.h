// Small clips made for the tests with FFmpeg's libraries: flat colours that
// change every frame (so order and count can be checked), optional sound.
#pragma once

#include "host/image.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace hosttest {

struct ClipSpec {
    int frames = 6;
    int fps = 10;
    int width = 64;
    int height = 48;
    bool withAudio = false;  // PCM, 8 kHz mono, as long as the video
};

// The colour of frame `index`; far apart from one frame to the next.
void frameColour(int index, uint8_t rgb[3]);

// MPEG-4 part 2 video (a codec other than the one the command writes) in
// whatever container the extension names (mkv, avi). False with a message.
bool writeTestClip(const std::string& path, const ClipSpec& clip, std::string& error);

// A clip in a chosen codec and pixel format, the kind a camera, an editor or
// a picture folder hands over: every frame is patternFrame(index).
struct PatternClip {
    std::string encoder = "libx264";  // FFmpeg encoder name: libx264, ffv1, png
    std::string pixelFormat = "yuv420p";
    int width = 64;
    int height = 48;
    int frames = 3;
    int fps = 10;
    // Display matrix on the stream: clockwise degrees, as a phone records
    // them, then a left-right mirror when `hflip` (neither: no matrix).
    int displayRotation = 0;
    bool hflip = false;
    // The colour coding YUV frames are converted with, and whether the clip
    // says so: by default limited range, untagged, in the matrix a player
    // assumes for an untagged clip of its size (BT.601 up to 576 rows,
    // BT.709 above).
    enum class Matrix { BySize, Bt601, Bt709 } matrix = Matrix::BySize;
    bool fullRange = false;
    bool tagged = false;
    // Every frame is colourBars() instead of patternFrame(index).
    bool colourBars = false;
};

// Eight vertical bars, kColourBars left to right, opaque.
extern const uint8_t kColourBars[8][3];
host::Image colourBars(int width, int height);

// Frame `index` of a pattern clip: frameColour(index) with an opaque white
// block over the top left quarter (on pictures of 8x8 and up), so both the
// frame and which way up it is can be told; alpha 160 elsewhere.
host::Image patternFrame(int width, int height, int index);

// The background colour frame `index` of `clip` comes back as: grey pixel
// formats keep its luma only.
void patternBackground(const PatternClip& clip, int index, int rgb[3]);
// True when the clip's pixel format has an alpha plane, so its frames come
// back with the pattern's alpha rather than opaque.
bool carriesAlpha(const PatternClip& clip);

// A video file in the container the extension names, or with a "%d" in
// `path` a numbered picture sequence (encoder png). False with a message.
bool writePatternClip(const std::string& path, const PatternClip& clip, std::string& error);

// The clips users bring, for the reader's and the render command's tables.
struct ClipCase {
    const char* name;
    PatternClip clip;
    const char* input;  // file name in the test's folder; "%03d" makes a picture sequence
};
// H.264 (x264) takes every format here but only even sides at 4:2:0 and
// 4:2:2, so the one-pixel clips are FFV1 (yuv444p) and PNG. The clips with
// alpha come as editors and compositors hand them over: ProRes 4444, VP9
// in WebM, FFV1, grey and RGBA PNG.
extern const ClipCase kUserClips[24];
// Test names and failure messages show the clip's name.
inline void PrintTo(const ClipCase& clipCase, std::ostream* out) { *out << clipCase.name; }

// What a container holds, read back with FFmpeg's libraries.
struct ClipFacts {
    int64_t videoFrames = 0;  // decoded, not what the header claims
    int rateNumerator = 0;    // the stream's nominal frame rate
    int rateDenominator = 1;
    double durationSeconds = 0.0;
    std::string videoCodec;
    std::string audioCodec;  // empty without sound
    int64_t audioPackets = 0;
    int64_t audioBytes = 0;
    int width = 0;
    int height = 0;
    uint8_t middleRgb[3] = {};  // centre pixel of frame `probeFrame`
    host::Image probe;          // frame `probeFrame` as RGBA, as coded (no rotation applied)
};
bool readClipFacts(const std::string& path, int probeFrame, ClipFacts& facts, std::string& error);

}  // namespace hosttest
