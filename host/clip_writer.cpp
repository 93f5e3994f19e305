/*
 * Writes pictures either into one encoded video file, with optional copied audio, or into a
 * numbered PNG sequence. The output path picks the branch in open, and each later call follows it.
 * Everything is written under hidden partial names, and only finish renames them to the real ones;
 * abandon deletes them instead, and runs on failure, on reopening and on destruction. For video, a
 * picture goes through the RGBA frame, the scaler and the encoder, and drain then moves finished
 * packets to the muxer. Calls must run open, then write and writeAudio in step, then finish.
 */
#include "clip_writer.h"

#include "av_error.h"
#include "video_colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace host {

namespace {

// The part after the last dot in lower case, without the dot: "A/Clip.MP4" gives "mp4". A dot that
// belongs to a folder does not count, so "out.d/clip" gives an empty string.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    // The cast to unsigned char matters for non-ASCII bytes: std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// ".name.partial" beside `path`: hidden, and never mistaken for a finished file.
std::string partialPathFor(const std::string& path) {
    // "out/clip.mp4" becomes "out/.clip.mp4.partial". Staying in the same folder keeps the final
    // rename within one file system.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".partial";
}

// Numbered frames of a sequence start at 1, as FFmpeg's own image muxer does.
constexpr int kFirstSequenceNumber = 1;

// How a video file is encoded: the encoder, the pixel format it is fed and
// the options it runs with.
struct VideoEncoding {
    const AVCodec* codec = nullptr;  // null: this build of FFmpeg has none
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    const char* codecName = "";  // for messages
    std::vector<std::pair<const char*, const char*>> options;
};

// A missing encoder is not an error here: the codec pointer stays null and openVideo reports it
// under codecName.
VideoEncoding encodingFor(VideoCodec codec) {
    if (codec == VideoCodec::ProRes4444) {
        // FFmpeg's own ProRes encoder; 4444 is the profile with an alpha
        // plane, and 16 bits leave the 10-bit alpha exactly as converted
        // (ProRes codes its alpha losslessly).
        return {avcodec_find_encoder_by_name("prores_ks"), AV_PIX_FMT_YUVA444P10, "ProRes 4444",
                {{"profile", "4444"}, {"alpha_bits", "16"}}};
    }
    // Debian's libavcodec carries x264; the built-in name is the fallback.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    // Visually lossless for a show, at a speed the plugin's rendering dwarfs.
    return {h264, AV_PIX_FMT_YUV420P, "H.264", {{"preset", "fast"}, {"crf", "18"}}};
}

}  // namespace

// Every other ending counts as a picture sequence. "clip.avi" therefore goes to openSequence,
// which turns it down for having no frame number pattern.
bool isVideoOutput(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == "mp4" || extension == "mov" || extension == "mkv" || extension == "m4v";
}

// Owns the FFmpeg objects and outlives finish, so that the query methods still answer afterwards.
struct ClipWriter::State {
    std::string path;
    VideoCodec codec = VideoCodec::H264;
    bool sequence = false;
    int width = 0;
    int height = 0;
    // Pictures accepted so far. For a sequence it also fixes the next file number and tells finish
    // and abandon which partial files exist.
    int frames = 0;
    // True only from a successful open until finish or abandon; write, writeAudio and finish do
    // nothing useful without it.
    bool open = false;

    // Video file.
    std::string partialPath;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    // Both streams belong to the format context and are freed with it, so release does not free
    // them separately.
    AVStream* videoOut = nullptr;
    AVStream* audioOut = nullptr;
    AVRational audioInBase{0, 1};
    // In audioInBase ticks, since writeAudio subtracts it before rescaling.
    int64_t audioShift = 0;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    // The converter's RGBA source. libswscale's vector code reads whole
    // blocks past a row's last pixel: the picture is copied into an FFmpeg
    // frame, rows aligned and padded, rather than handed over as it lies.
    AVFrame* rgba = nullptr;
    AVPacket* packet = nullptr;
    // Durations of frames inside the encoder, by timestamp: the encoder
    // hands packets back reordered and without them. Bounded by its delay.
    std::map<int64_t, int64_t> pendingDurations;
    bool headerWritten = false;

    ~State() { release(); }

    // Frees memory and closes the file but leaves the partial file on disk; deleting or renaming
    // it is up to abandon and finish. Each pointer ends up null, so a second call, such as the
    // destructor's after finish, has nothing left to free.
    void release() {
        sws_freeContext(scaler);
        // sws_freeContext takes the pointer by value, unlike the FFmpeg frees below, which null it
        // themselves.
        scaler = nullptr;
        av_frame_free(&rgba);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            // Already null when finish has closed the file.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    std::string sequenceName(int number) const {
        char name[4096];
        // Fails when the pattern has no usable %d or the result outgrows the buffer; callers see
        // that as an empty name. With "out/f_%04d.png", number 1 gives "out/f_0001.png".
        if (av_get_frame_filename(name, sizeof name, path.c_str(), number) < 0) return "";
        return name;
    }

    // Moves every packet the encoder has ready into the container. Used after each frame, and once
    // more by finish to collect what the encoder held back.
    bool drain(std::string& error) {
        for (;;) {
            const int received = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more frames, EOF that a flush is complete; both end
            // the loop successfully.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
            if (received < 0) {
                error = "cannot encode: " + avErrorText(received);
                return false;
            }
            // The lookup must precede the rescaling below, because the map is keyed by timestamps
            // in the encoder's time base.
            const auto duration = pendingDurations.find(packet->pts);
            if (duration != pendingDurations.end()) {
                packet->duration = duration->second;
                pendingDurations.erase(duration);
            }
            // The muxer may have replaced the stream's time base when the header was written. With
            // 1/25 in the encoder and 1/12800 in the stream, timestamp 3 becomes 1536; the
            // duration set above is scaled along with it.
            av_packet_rescale_ts(packet, encoder->time_base, videoOut->time_base);
            packet->stream_index = videoOut->index;
            // Takes over the packet's reference and leaves the packet blank, so the same one can
            // receive again.
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                error = "cannot write '" + path + "': " + avErrorText(written);
                return false;
            }
        }
    }

    bool openVideo(FrameRate frameRate, FrameRate timeBase, const AudioSource& audio, std::string& note,
                   std::string& error);
    bool openSequence(std::string& error);
};

// The order is fixed by FFmpeg: container, encoder settings, encoder start, streams, file, header.
// A failure returns at once with whatever was allocated still in place, and ClipWriter::open
// clears it up through abandon.
bool ClipWriter::State::openVideo(FrameRate frameRate, FrameRate timeBase, const AudioSource& audio,
                                  std::string& note, std::string& error) {
    const VideoEncoding encoding = encodingFor(codec);
    // 4:2:0 halves both sides of the colour planes; 4:4:4 takes any size.
    if (encoding.pixelFormat == AV_PIX_FMT_YUV420P && (width % 2 != 0 || height % 2 != 0)) {
        error = std::string(encoding.codecName) + " video needs even sides, not " + std::to_string(width) + "x" +
                std::to_string(height) + "; choose one with --size";
        return false;
    }
    // The container is guessed from the final path, since the partial name ends in ".partial" and
    // would match none.
    if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0 || format == nullptr) {
        error = "no container for '" + path + "'";
        return false;
    }
    if (encoding.codec == nullptr) {
        error = std::string("this build of FFmpeg has no ") + encoding.codecName + " encoder";
        return false;
    }
    encoder = avcodec_alloc_context3(encoding.codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (encoder == nullptr || frame == nullptr || packet == nullptr) {
        error = "out of memory setting up the encoder";
        return false;
    }
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = encoding.pixelFormat;
    // The same unit as the FrameTiming given to write, so a frame's start can serve as its
    // timestamp unchanged, even when frames are unevenly spaced.
    encoder->time_base = AVRational{timeBase.numerator, timeBase.denominator};
    encoder->framerate = AVRational{frameRate.numerator, frameRate.denominator};
    encoder->sample_aspect_ratio = AVRational{1, 1};
    tagBt709(*encoder);
    // Containers such as mp4 keep the codec's setup data in the file header rather than in the
    // packets. The encoder has to know before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : encoding.options) av_dict_set(&options, name, value, 0);
    // Options the encoder does not recognise stay behind in the dictionary instead of failing the
    // open, so the fallback H.264 encoder can be given x264's list. What remains is freed just
    // below.
    const int opened = avcodec_open2(encoder, encoding.codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = "cannot start the " + std::string(encoding.codec->name) + " encoder: " + avErrorText(opened);
        return false;
    }
    videoOut = avformat_new_stream(format, nullptr);
    // Copied only after the encoder has opened, because opening produces the setup data the
    // container needs.
    if (videoOut == nullptr || avcodec_parameters_from_context(videoOut->codecpar, encoder) < 0) {
        error = "cannot add a video stream to '" + path + "'";
        return false;
    }
    // A request only: avformat_write_header may settle on another unit, which is why drain
    // rescales.
    videoOut->time_base = encoder->time_base;
    videoOut->avg_frame_rate = encoder->framerate;

    if (audio.parameters != nullptr) {
        // Only a definite yes counts; a container that cannot tell returns a negative code and is
        // treated like a no. Either way the video goes ahead, with the reason in `note` and
        // audioOut left null.
        if (avformat_query_codec(format->oformat, audio.parameters->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
            audioOut = avformat_new_stream(format, nullptr);
            if (audioOut == nullptr || avcodec_parameters_copy(audioOut->codecpar, audio.parameters) < 0) {
                error = "cannot add the audio stream to '" + path + "'";
                return false;
            }
            audioOut->codecpar->codec_tag = 0;  // the input container's tag may mean nothing here
            audioInBase = AVRational{audio.timeBase.numerator, audio.timeBase.denominator};
            audioOut->time_base = audioInBase;
            audioShift = audio.videoStart;
        } else {
            note = std::string("the input's ") + avcodec_get_name(audio.parameters->codec_id) +
                   " audio cannot go into this container; the output has no sound";
        }
    }

    // All streams have to exist by now, as the header written next describes them. The error names
    // the final path, the one the caller knows.
    const int fileOpened = avio_open(&format->pb, partialPath.c_str(), AVIO_FLAG_WRITE);
    if (fileOpened < 0) {
        error = "cannot write '" + path + "': " + avErrorText(fileOpened);
        return false;
    }
    const int header = avformat_write_header(format, nullptr);
    if (header < 0) {
        error = "cannot write '" + path + "': " + avErrorText(header);
        return false;
    }
    headerWritten = true;
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them.
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    tagBt709(*frame);
    rgba = av_frame_alloc();
    if (rgba == nullptr || av_frame_get_buffer(frame, 0) < 0) {
        error = "out of memory for a frame";
        return false;
    }
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = width;
    rgba->height = height;
    if (av_frame_get_buffer(rgba, 64) < 0) {
        error = "out of memory for a frame";
        return false;
    }
    return true;
}

bool ClipWriter::State::openSequence(std::string& error) {
    // The first name stands in for the whole sequence: it shows whether the pattern expands, what
    // extension results and where the files will go.
    const std::string first = sequenceName(kFirstSequenceNumber);
    if (first.empty()) {
        error = "'" + path + "' is not a usable picture sequence pattern (one %d, e.g. out/f_%04d.png)";
        return false;
    }
    if (lowerExtension(first) != "png") {
        error = "picture sequences are written as PNG: '" + path + "' should end in .png";
        return false;
    }
    // Writing a probe tells an unwritable place now rather than after the first frame.
    const std::string probe = partialPathFor(first);
    // Opened under the partial name, so a picture already present under the real name is not
    // truncated by the test.
    FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + first + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    std::remove(probe.c_str());
    return true;
}

ClipWriter::ClipWriter() = default;

ClipWriter::~ClipWriter() { abandon(); }

bool ClipWriter::open(const std::string& path, VideoCodec codec, int width, int height, FrameRate frameRate,
                      FrameRate timeBase, const AudioSource& audio, std::string& note, std::string& error) {
    // An output still in progress is discarded, not finished, when the writer is opened again.
    abandon();
    // ProRes lives in mov files; players of mp4 and mkv do not expect it.
    if (codec == VideoCodec::ProRes4444 && lowerExtension(path) != "mov") {
        error = "ProRes 4444 is written into a .mov only, and '" + path + "' is not one";
        return false;
    }
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.sequence = !isVideoOutput(path);
    s.partialPath = partialPathFor(path);
    // Only the video branch uses the rates, the audio source and `note`; a sequence stores neither
    // timing nor sound.
    const bool ok = s.sequence ? s.openSequence(error) : s.openVideo(frameRate, timeBase, audio, note, error);
    if (!ok) {
        abandon();
        return false;
    }
    s.open = true;
    return true;
}

bool ClipWriter::write(const Image& picture, const FrameTiming& timing, std::string& error) {
    if (!state_ || !state_->open) {
        error = "no output is open";
        return false;
    }
    State& s = *state_;
    // The copy below reads exactly width x 4 bytes for each of the clip's rows, so a picture of
    // any other size would be read out of bounds or come out cut.
    if (picture.width != s.width || picture.height != s.height || !picture.hasValidSize()) {
        error = "frame of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                " for a clip of " + std::to_string(s.width) + "x" + std::to_string(s.height);
        return false;
    }
    if (s.sequence) {
        // With no frames yet this is number 1: "out/f_%04d.png" is saved as
        // "out/.f_0001.png.partial" until finish renames it.
        const std::string name = s.sequenceName(kFirstSequenceNumber + s.frames);
        if (!savePng(partialPathFor(name), picture, error)) return false;
        // Counted only once saved, so finish never tries to rename a picture that failed.
        ++s.frames;
        return true;
    }
    // The encoder may still hold a reference to the previous picture's buffer. In that case the
    // frame gets a new buffer, and the picture waiting inside the encoder is not overwritten.
    if (av_frame_make_writable(s.frame) < 0) {
        error = "cannot reuse the frame buffer";
        return false;
    }
    // Returns the existing context while the parameters match, so it is built for the first frame
    // and then reused.
    s.scaler = sws_getCachedContext(s.scaler, s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height,
                                    s.encoder->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) {
        error = "cannot convert frames to YUV";
        return false;
    }
    describeBt709Target(s.scaler);
    // Rows are packed in the picture but padded in the FFmpeg frame, so they are copied one by one
    // with separate strides.
    const size_t row = static_cast<size_t>(picture.width) * 4;
    for (int y = 0; y < s.height; ++y)
        std::memcpy(s.rgba->data[0] + static_cast<ptrdiff_t>(y) * s.rgba->linesize[0], &picture.rgba[y * row], row);
    sws_scale(s.scaler, s.rgba->data, s.rgba->linesize, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = timing.start;
    // Recorded before sending, because the drain below may already return this frame's packet.
    // Starts need to be distinct: a repeated one replaces the duration stored before.
    s.pendingDurations[timing.start] = timing.duration;
    const int sent = avcodec_send_frame(s.encoder, s.frame);
    if (sent < 0) {
        error = "cannot encode: " + avErrorText(sent);
        return false;
    }
    // Emptying the encoder after every frame leaves it ready to accept the next one.
    if (!s.drain(error)) return false;
    ++s.frames;
    return true;
}

void ClipWriter::writeAudio(const AVPacket& input) {
    if (!state_ || !state_->open || state_->audioOut == nullptr) return;
    State& s = *state_;
    // The caller keeps its packet, so the timestamps are changed on a clone that shares the data.
    AVPacket* copy = av_packet_clone(&input);
    if (copy == nullptr) return;
    // The video's timestamps count from its first frame, so the sound moves back by the same start
    // to stay in step. With a 1/48000 time base and a picture starting at half a second, the shift
    // is 24000, and a packet at 24000 lands on 0. Packets without a timestamp keep that marker.
    if (copy->pts != AV_NOPTS_VALUE) copy->pts -= s.audioShift;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts -= s.audioShift;
    av_packet_rescale_ts(copy, s.audioInBase, s.audioOut->time_base);
    copy->stream_index = s.audioOut->index;
    // The byte position referred to the input file; -1 marks it unknown.
    copy->pos = -1;
    // A packet the muxer refuses is lost sound, not a reason to stop the picture.
    av_interleaved_write_frame(s.format, copy);
    // The muxer took the data reference, so this frees only the emptied packet structure.
    av_packet_free(&copy);
}

// Success means the output exists under its real name. Any failure goes through abandon, which
// removes the partial files that are left.
bool ClipWriter::finish(std::string& error) {
    if (!state_ || !state_->open) {
        error = "no output is open";
        return false;
    }
    State& s = *state_;
    bool ok = true;
    if (s.sequence) {
        // Pictures are renamed in number order, stopping at the first failure.
        for (int i = 0; i < s.frames && ok; ++i) {
            const std::string name = s.sequenceName(kFirstSequenceNumber + i);
            if (std::rename(partialPathFor(name).c_str(), name.c_str()) != 0) {
                error = "cannot move the finished frame to '" + name + "': " + std::strerror(errno);
                ok = false;
            }
        }
    } else {
        // A null frame tells the encoder that no more will come. The drain then runs to EOF and
        // delivers the frames kept back for reordering.
        avcodec_send_frame(s.encoder, nullptr);
        ok = s.drain(error);
        if (ok) {
            // The trailer may hold the index the file needs to play, so it follows the last packet
            // and precedes the close.
            const int trailer = av_write_trailer(s.format);
            if (trailer < 0) {
                error = "cannot finish '" + s.path + "': " + avErrorText(trailer);
                ok = false;
            }
        }
        // Closing flushes buffered bytes, so a full disk may only show up here. The rename waits
        // for it, so that an incomplete file never gets the final name.
        if (ok && avio_closep(&s.format->pb) < 0) {
            error = "cannot finish '" + s.path + "'";
            ok = false;
        }
        if (ok && std::rename(s.partialPath.c_str(), s.path.c_str()) != 0) {
            error = "cannot move the finished clip to '" + s.path + "': " + std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) {
        abandon();
        return false;
    }
    // Later writes are now refused, while framesWritten and the other queries keep answering from
    // the state.
    s.open = false;
    s.release();
    return true;
}

// Safe to repeat. After a successful finish a video has no format context left, and a sequence's
// partial names no longer exist, so the finished output is not touched.
void ClipWriter::abandon() {
    if (!state_) return;
    State& s = *state_;
    if (s.sequence) {
        for (int i = 0; i < s.frames; ++i) std::remove(partialPathFor(s.sequenceName(kFirstSequenceNumber + i)).c_str());
        s.frames = 0;
    } else if (s.format != nullptr) {
        // The file is closed before it is deleted.
        s.release();
        std::remove(s.partialPath.c_str());
    }
    s.open = false;
}

int ClipWriter::framesWritten() const { return state_ ? state_->frames : 0; }
bool ClipWriter::writesAudio() const { return state_ && state_->audioOut != nullptr; }
// PNG pictures and ProRes 4444 carry alpha; the H.264 path is fed a pixel format without an alpha
// plane.
bool ClipWriter::keepsAlpha() const {
    return state_ && (state_->sequence || state_->codec == VideoCodec::ProRes4444);
}

}  // namespace host
