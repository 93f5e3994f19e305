#include "clip_reader.h"

#include "av_error.h"
#include "video_colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

namespace {

// FFmpeg's own message for a missing file is "No such file or directory"
// without the name; opening it first gives the reason with the path.
bool checkReadable(const std::string& path, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

// Where a stored pixel (x, y) is shown: u = ux*x + uy*y, v = vx*x + vy*y,
// each then moved by the picture's extent where its factor is negative.
// The eight quarter turns and mirrorings, nothing in between.
struct Orientation {
    int ux = 1, uy = 0, vx = 0, vy = 1;
    bool identity() const { return ux == 1 && vy == 1; }
    bool sideways() const { return ux == 0; }
    bool mirrored() const { return ux * vy - uy * vx < 0; }
    // Clockwise degrees of the turn that, followed by a left-right mirror
    // when mirrored(), gives this orientation.
    int clockwise() const {
        const int turnX = mirrored() ? -ux : ux;  // undo the mirror: negate u
        const int turnY = mirrored() ? -uy : uy;
        if (turnX == 1) return 0;
        if (turnX == -1) return 180;
        return turnY == -1 ? 90 : 270;  // u = -y: the left column becomes the top row
    }
};

// The display matrix maps a stored point (x, y, 1) to (x*m0 + y*m3, x*m1 + y*m4)
// on screen; its 2x2 part, as signs, is the orientation. Matrices that turn
// by anything but quarter turns, or scale unevenly, are ignored.
Orientation orientationOf(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr) return {};
    const double angle = av_display_rotation_get(matrix);
    if (std::isnan(angle) || std::fabs(angle - 90.0 * std::round(angle / 90.0)) > 2.0) return {};
    const int32_t largest = std::max({std::abs(matrix[0]), std::abs(matrix[1]), std::abs(matrix[3]), std::abs(matrix[4])});
    const auto sign = [largest](int32_t value) { return std::abs(value) > largest / 2 ? (value > 0 ? 1 : -1) : 0; };
    Orientation o{sign(matrix[0]), sign(matrix[3]), sign(matrix[1]), sign(matrix[4])};
    const bool turn = (o.ux != 0) == (o.vy != 0) && (o.ux != 0) != (o.uy != 0) && (o.vx != 0) != (o.vy != 0);
    return turn ? o : Orientation{};
}

// FFmpeg's own VP8 and VP9 decoders leave out the alpha a WebM clip carries
// beside the picture (the stream says "alpha_mode" 1); libvpx's decode it.
const AVCodec* decoderFor(const AVStream* stream) {
    const AVCodecID id = stream->codecpar->codec_id;
    const AVDictionaryEntry* alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (alphaMode != nullptr && std::strcmp(alphaMode->value, "1") == 0 &&
        (id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9)) {
        const AVCodec* withAlpha = avcodec_find_decoder_by_name(id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx");
        if (withAlpha != nullptr) return withAlpha;
    }
    return avcodec_find_decoder(id);
}

}  // namespace

bool isSequencePattern(const std::string& path) {
    const size_t percent = path.find('%');
    return percent != std::string::npos && path.find('d', percent) != std::string::npos;
}

struct ClipReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The converter's RGBA target. libswscale's vector code writes whole
    // blocks past a row's last pixel: it gets an FFmpeg frame, rows aligned
    // and padded, and the pictures are copied out of it.
    AVFrame* rgba = nullptr;
    Orientation orientation;
    int videoStream = -1;
    int audioStream = -1;
    bool sequence = false;
    bool flushing = false;  // the demuxer ran dry; the decoder is being drained
    bool finished = false;
    Image firstFrame;       // decoded by open, handed out by the first next
    FrameTiming firstTiming;
    FrameTiming lastTiming;
    int64_t firstPts = AV_NOPTS_VALUE;
    int64_t nominalDuration = 1;  // one frame at the stream's rate, in its time base
    bool firstFramePending = false;
    std::string path;

    ~State() {
        for (AVPacket*& early : earlyAudio) av_packet_free(&early);
        sws_freeContext(scaler);
        av_frame_free(&rgba);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    bool convert(Image& out, std::string& error) {
        const int width = frame->width;
        const int height = frame->height;
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                      AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr || !prepareTarget(width, height)) {
            error = "cannot convert the frames of '" + path + "' to RGBA";
            return false;
        }
        describeYuvSource(scaler, *frame);  // each frame: a stream may change its tags
        sws_scale(scaler, frame->data, frame->linesize, 0, height, rgba->data, rgba->linesize);
        // Formats without alpha leave the byte alone: make every pixel opaque.
        const bool opaque = !(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format))->flags &
                              AV_PIX_FMT_FLAG_ALPHA);
        takeUpright(width, height, out);
        if (opaque)
            for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
        return true;
    }

    bool prepareTarget(int width, int height) {
        if (rgba != nullptr && rgba->width == width && rgba->height == height) return true;
        av_frame_free(&rgba);
        rgba = av_frame_alloc();
        if (rgba == nullptr) return false;
        rgba->format = AV_PIX_FMT_RGBA;
        rgba->width = width;
        rgba->height = height;
        return av_frame_get_buffer(rgba, 64) >= 0;
    }

    // The converted picture into `out`, turned the way the clip is shown.
    void takeUpright(int width, int height, Image& out) const {
        const Orientation& o = orientation;
        out.width = o.sideways() ? height : width;
        out.height = o.sideways() ? width : height;
        out.rgba.resize(out.pixelCount() * 4);  // same size every frame: no new allocation
        const size_t row = static_cast<size_t>(width) * 4;
        if (o.identity()) {
            for (int y = 0; y < height; ++y)
                std::memcpy(&out.rgba[y * row], rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0], row);
            return;
        }
        // A stored pixel moves by whole pixels: step through the output
        // for each step along a stored row and column.
        const auto offset = [](int factor, int extent) { return factor < 0 ? extent - 1 : 0; };
        const ptrdiff_t u0 = offset(o.ux, width) + offset(o.uy, height);
        const ptrdiff_t v0 = offset(o.vx, width) + offset(o.vy, height);
        const ptrdiff_t stepX = o.ux + static_cast<ptrdiff_t>(o.vx) * out.width;  // pixels, per stored column
        const ptrdiff_t stepY = o.uy + static_cast<ptrdiff_t>(o.vy) * out.width;  // pixels, per stored row
        uint32_t* target = reinterpret_cast<uint32_t*>(out.rgba.data());
        for (int y = 0; y < height; ++y) {
            const uint8_t* source = rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0];
            ptrdiff_t at = u0 + v0 * out.width + stepY * y;
            for (int x = 0; x < width; ++x, at += stepX) std::memcpy(&target[at], source + x * 4, 4);
        }
    }

    // Feeds packets until the decoder gives a frame; false at the end or on error.
    bool decodeNext(Image& out, std::string& error) {
        while (!finished) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                takeTiming();
                const bool ok = convert(out, error);
                av_frame_unref(frame);
                return ok;
            }
            if (received == AVERROR_EOF) {
                finished = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                error = "cannot decode '" + path + "': " + avErrorText(received);
                return false;
            }
            if (flushing) {
                finished = true;
                break;
            }
            if (!feedPacket(error)) return false;
        }
        return false;
    }

    // Frames without a timestamp follow their predecessor; frames without a
    // duration last one frame at the stream's rate.
    void takeTiming() {
        const int64_t pts = frame->best_effort_timestamp;
        const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : nominalDuration;
        int64_t start = lastTiming.start + lastTiming.duration;
        if (pts != AV_NOPTS_VALUE) {
            if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
            start = pts - firstPts;
        } else if (firstPts == AV_NOPTS_VALUE) {
            firstPts = 0;
            start = 0;
        }
        lastTiming = {start, duration};
    }

    bool feedPacket(std::string& error) {
        for (;;) {
            const int read = av_read_frame(format, packet);
            if (read == AVERROR_EOF) {
                flushing = true;
                avcodec_send_packet(decoder, nullptr);
                return true;
            }
            if (read < 0) {
                error = "cannot read '" + path + "': " + avErrorText(read);
                return false;
            }
            if (packet->stream_index == audioStream) takeAudio(*packet);
            if (packet->stream_index != videoStream) {
                av_packet_unref(packet);
                continue;
            }
            const int sent = avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                error = "cannot decode '" + path + "': " + avErrorText(sent);
                return false;
            }
            return true;
        }
    }

    void takeAudio(const AVPacket& audio) {
        if (audioSink) {
            audioSink(audio);
        } else {
            earlyAudio.push_back(av_packet_clone(&audio));
        }
    }

    std::function<void(const AVPacket&)> audioSink;
    // Only the packets that precede the first video frame: a few at most.
    std::vector<AVPacket*> earlyAudio;
};

ClipReader::ClipReader() = default;
ClipReader::~ClipReader() = default;

bool ClipReader::open(const std::string& path, FrameRate sequenceRate, std::string& error) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    s.sequence = isSequencePattern(path);
    if (!s.sequence && !checkReadable(path, error)) return false;

    const AVInputFormat* forced = s.sequence ? av_find_input_format("image2") : nullptr;
    AVDictionary* options = nullptr;
    if (s.sequence) {
        const std::string rate = std::to_string(sequenceRate.numerator) + "/" + std::to_string(sequenceRate.denominator);
        av_dict_set(&options, "framerate", rate.c_str(), 0);
    }
    const int opened = avformat_open_input(&s.format, path.c_str(), forced, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = s.sequence ? "cannot open the image sequence '" + path + "': " + avErrorText(opened) +
                                 " (is its first file there?)"
                           : "cannot open '" + path + "' as a clip: " + avErrorText(opened);
        return false;
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0) {
        error = "cannot read the streams of '" + path + "'";
        return false;
    }
    s.videoStream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.videoStream < 0) {
        error = "'" + path + "' has no video stream";
        return false;
    }
    s.audioStream = s.sequence ? -1 : av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, s.videoStream, nullptr, 0);
    if (s.audioStream < 0) s.audioStream = -1;

    // Phones store the picture as the sensor saw it and say in the display
    // matrix how to turn it: the plugin and the output get it upright.
    s.orientation = orientationOf(s.format->streams[s.videoStream]);
    const AVCodecParameters* parameters = s.format->streams[s.videoStream]->codecpar;
    const AVCodec* codec = decoderFor(s.format->streams[s.videoStream]);
    if (codec == nullptr) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, parameters->codec_tag);
        const std::string what = parameters->codec_id == AV_CODEC_ID_NONE
                                     ? "an unknown video codec (tag " + std::string(tag) + ")"
                                     : "the video codec '" + std::string(avcodec_get_name(parameters->codec_id)) + "'";
        error = "'" + path + "' uses " + what + ", which this build of FFmpeg cannot decode";
        return false;
    }
    s.decoder = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.decoder == nullptr || s.packet == nullptr || s.frame == nullptr ||
        avcodec_parameters_to_context(s.decoder, parameters) < 0 || avcodec_open2(s.decoder, codec, nullptr) < 0) {
        error = "cannot start the " + std::string(codec->name) + " decoder for '" + path + "'";
        return false;
    }
    const AVRational base = s.format->streams[s.videoStream]->time_base;
    const FrameRate rate = frameRate();
    if (rate.numerator > 0 && base.num > 0)
        s.nominalDuration = std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.denominator, rate.numerator}, base));

    std::string decodeError;
    if (!s.decodeNext(s.firstFrame, decodeError)) {
        error = !decodeError.empty() ? decodeError : "'" + path + "' holds no video frame that decodes";
        return false;
    }
    s.firstFramePending = true;
    s.firstTiming = s.lastTiming;
    return true;
}

bool ClipReader::next(Image& frame, FrameTiming& timing, std::string& error) {
    error.clear();
    if (!state_ || state_->decoder == nullptr) {
        error = "clip is not open";
        return false;
    }
    if (state_->firstFramePending) {
        state_->firstFramePending = false;
        frame = std::move(state_->firstFrame);
        state_->firstFrame = Image{};
        timing = state_->firstTiming;
        return true;
    }
    if (!state_->decodeNext(frame, error)) return false;
    timing = state_->lastTiming;
    return true;
}

int64_t ClipReader::firstFrameTime(FrameRate base) const {
    if (!state_ || state_->firstPts == AV_NOPTS_VALUE || base.numerator <= 0) return 0;
    const AVRational video = state_->format->streams[state_->videoStream]->time_base;
    return av_rescale_q(state_->firstPts, video, AVRational{base.numerator, base.denominator});
}

FrameRate ClipReader::timeBase() const {
    if (!state_ || state_->videoStream < 0) return {};
    const AVRational base = state_->format->streams[state_->videoStream]->time_base;
    return {base.num, base.den};
}

void ClipReader::setAudioSink(std::function<void(const AVPacket&)> sink) {
    if (!state_) return;
    state_->audioSink = std::move(sink);
    for (AVPacket*& early : state_->earlyAudio) {
        if (state_->audioSink && early != nullptr) state_->audioSink(*early);
        av_packet_free(&early);
    }
    state_->earlyAudio.clear();
}

int ClipReader::width() const {
    if (!state_ || state_->decoder == nullptr) return 0;
    return state_->orientation.sideways() ? state_->decoder->height : state_->decoder->width;
}

int ClipReader::height() const {
    if (!state_ || state_->decoder == nullptr) return 0;
    return state_->orientation.sideways() ? state_->decoder->width : state_->decoder->height;
}

int ClipReader::displayRotation() const { return state_ ? state_->orientation.clockwise() : 0; }
bool ClipReader::displayMirrored() const { return state_ && state_->orientation.mirrored(); }

FrameRate ClipReader::frameRate() const {
    if (!state_ || state_->videoStream < 0) return {};
    const AVStream* stream = state_->format->streams[state_->videoStream];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = {kSequenceFrameRate.numerator, kSequenceFrameRate.denominator};
    return {rate.num, rate.den};
}

int64_t ClipReader::frameCountHint() const {
    if (!state_ || state_->videoStream < 0) return 0;
    const AVStream* stream = state_->format->streams[state_->videoStream];
    if (stream->nb_frames > 0) return stream->nb_frames;
    const FrameRate rate = frameRate();
    if (state_->format->duration > 0 && rate.perSecond() > 0.0)
        return static_cast<int64_t>(double(state_->format->duration) / AV_TIME_BASE * rate.perSecond() + 0.5);
    return 0;
}

bool ClipReader::isImageSequence() const { return state_ && state_->sequence; }

std::string ClipReader::codecName() const {
    return state_ && state_->decoder ? state_->decoder->codec->name : "";
}

const AVCodecParameters* ClipReader::audioParameters() const {
    if (!state_ || state_->audioStream < 0) return nullptr;
    return state_->format->streams[state_->audioStream]->codecpar;
}

void ClipReader::audioTimeBase(int& numerator, int& denominator) const {
    numerator = 0;
    denominator = 1;
    if (!state_ || state_->audioStream < 0) return;
    const AVRational base = state_->format->streams[state_->audioStream]->time_base;
    numerator = base.num;
    denominator = base.den;
}

}  // namespace host
