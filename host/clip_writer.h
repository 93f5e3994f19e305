// A rendered clip on disk, through FFmpeg's libraries: H.264 in an
// mp4/mov/mkv container, ProRes 4444 with its alpha in a mov, or a numbered
// PNG sequence ("out/f_%04d.png", RGBA). Everything is written under
// temporary names beside the output and renamed only by finish, so a failed
// render leaves no half-written file behind.
#pragma once

#include "clip_reader.h"
#include "image.h"

#include <memory>
#include <string>

struct AVPacket;
struct AVCodecParameters;

namespace host {

// Audio to copy through unchanged: the input's stream parameters and time base.
struct AudioSource {
    const AVCodecParameters* parameters = nullptr;  // null: no audio
    FrameRate timeBase;
    // Where the input's first video frame sits, in audio ticks: the video
    // is written from 0, so the sound moves with it to stay in sync.
    int64_t videoStart = 0;
};

// What a video file is encoded as; picture sequences are always PNG.
enum class VideoCodec {
    H264,        // mp4, mov or mkv; the alpha is dropped
    ProRes4444,  // mov only; keeps the alpha
};

class ClipWriter {
public:
    ClipWriter();
    ~ClipWriter();  // abandons an unfinished output
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // Creates the temporary output, so an unwritable place fails here.
    // `codec` applies to video files: ProRes 4444 into anything but a .mov
    // is refused. `timeBase` is the unit of the timings passed to write.
    // `note` tells when the input's audio cannot go into this output.
    bool open(const std::string& path, VideoCodec codec, int width, int height, FrameRate frameRate,
              FrameRate timeBase, const AudioSource& audio, std::string& note, std::string& error);
    // `picture` is straight-alpha RGBA, rows top first, at the opened size.
    bool write(const Image& picture, const FrameTiming& timing, std::string& error);
    // An audio packet of the input, timed in the AudioSource's time base.
    void writeAudio(const AVPacket& packet);
    // Drains the encoder, closes the file and moves it into place.
    bool finish(std::string& error);
    // Deletes whatever was written; safe to call at any time.
    void abandon();

    int framesWritten() const;
    bool writesAudio() const;
    // False for H.264, which has no alpha plane.
    bool keepsAlpha() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The containers write() can put video in, by file extension; anything else
// with a "%d" is a PNG sequence pattern.
bool isVideoOutput(const std::string& path);

}  // namespace host
