// A clip for the harness: a video file or an image-sequence pattern
// ("frames/f_%03d.png"), decoded by FFmpeg's libraries one frame at a time
// into RGBA pictures. Frames are streamed: the reader never holds more than
// the decoder's own few.
#pragma once

#include "image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVPacket;
struct AVCodecParameters;

namespace host {

// The clip's frame rate as a fraction, e.g. 30000/1001.
struct FrameRate {
    int numerator = 0;
    int denominator = 1;
    double perSecond() const { return denominator == 0 ? 0.0 : double(numerator) / double(denominator); }
};

// When a frame is shown and for how long, in ticks of the clip's time base;
// `start` counts from the first frame, so the first frame starts at 0.
struct FrameTiming {
    int64_t start = 0;
    int64_t duration = 0;
};

// Image sequences carry no rate of their own; this is what they play at
// unless the caller says otherwise.
constexpr FrameRate kSequenceFrameRate{25, 1};

class ClipReader {
public:
    ClipReader();
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Opens the clip and decodes its first frame, so that a missing file, an
    // unknown container or codec, an undecodable stream and a clip without
    // frames all fail here, before anything is written. `sequenceRate`
    // applies to image sequences only.
    bool open(const std::string& path, FrameRate sequenceRate, std::string& error);

    // The next frame as straight-alpha RGBA (opaque where the clip has no
    // alpha), rows top first, and when it is shown; false at the end (`error` empty) or on a decoding failure
    // (`error` set).
    bool next(Image& frame, FrameTiming& timing, std::string& error);
    // The first frame's timestamp in `base` ticks (the stream need not start at 0).
    int64_t firstFrameTime(FrameRate base) const;
    // Unit of FrameTiming: the video stream's own time base, seconds per tick.
    FrameRate timeBase() const;

    // The picture's size as shown: a clip stored on its side (see
    // displayRotation) reports its upright size, and its frames come upright.
    int width() const;
    int height() const;
    // How the clip's display matrix says the stored picture is shown: turned
    // clockwise by 0, 90, 180 or 270 degrees, then mirrored left to right
    // when displayMirrored(). Frames from next() have this applied already.
    int displayRotation() const;
    bool displayMirrored() const;
    FrameRate frameRate() const;
    // From the container; 0 when it does not say.
    int64_t frameCountHint() const;
    bool isImageSequence() const;
    std::string codecName() const;

    // The first audio stream, for copying packets through unchanged; null
    // when the clip has none.
    const AVCodecParameters* audioParameters() const;
    // Audio stream time base as numerator/denominator.
    void audioTimeBase(int& numerator, int& denominator) const;
    // From now on every audio packet read on the way to the video frames
    // goes to `sink` (the packet is valid only during the call); those read
    // before, while open decoded the first frame, are handed over at once.
    void setAudioSink(std::function<void(const AVPacket&)> sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when `path` names an image sequence rather than one file.
bool isSequencePattern(const std::string& path);

}  // namespace host
