// Small clips made for the tests with FFmpeg's libraries: flat colours that
// change every frame (so order and count can be checked), optional sound.
#pragma once

#include <cstdint>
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
};
bool readClipFacts(const std::string& path, int probeFrame, ClipFacts& facts, std::string& error);

}  // namespace hosttest
