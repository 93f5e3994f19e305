/*
 * Draws synthetic pictures, encodes them through FFmpeg into small clips, and decodes finished
 * clips back into facts a test can compare. On the writing side a picture goes from RGB through
 * swscale into the encoder's frame, then through the encoder and drainEncoder into the container,
 * with a Muxing owning the FFmpeg objects on the way. The order is fixed by FFmpeg: encoder
 * opened, streams described, header, packets, encoder flush, trailer. frameColour ties both sides
 * together, since the pictures are drawn from it and patternBackground derives the expected colour
 * from it. readClipFacts runs the opposite way, from container to decoder to an RGBA picture.
 */
#include "tests/support/clip_fixtures.h"

#include "host/video_colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace hosttest {

namespace {

// Samples per second, and also the denominator of the audio time base, so audio timestamps simply
// count samples.
constexpr int kAudioRate = 8000;

// libswscale's vector code reads and writes whole blocks past a row's last
// pixel: every picture it touches here is an FFmpeg frame, padded and aligned.
AVFrame* allocFrame(AVPixelFormat format, int width, int height) {
    // Null is the one failure result.
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets FFmpeg choose what suits the CPU. On failure av_frame_free also clears the
    // pointer, so the return below hands back null and not a frame without pixels.
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

// Any decoded frame as RGBA, rows top first.
bool frameToImage(const AVFrame* frame, host::Image& out) {
    AVFrame* rgba = allocFrame(AV_PIX_FMT_RGBA, frame->width, frame->height);
    // Source and target have the same size, so this converts the pixel format without resizing.
    SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    host::describeYuvSource(scaler, *frame);  // as the clip reader decodes it
    const bool ok = rgba != nullptr && scaler != nullptr;
    if (ok) {
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize);
        out.width = frame->width;
        out.height = frame->height;
        out.rgba.resize(out.pixelCount() * 4);
        const size_t row = size_t(out.width) * 4;
        // Rows are copied one at a time because the frame's rows are padded: at width 131 the
        // image packs 524 bytes a row, while linesize may be larger.
        for (int y = 0; y < out.height; ++y)
            std::memcpy(&out.rgba[size_t(y) * row], rgba->data[0] + ptrdiff_t(y) * rgba->linesize[0], row);
        // A source format without alpha has nothing to say about the fourth byte, so it is set to
        // opaque here: bytes 3, 7, 11 and so on.
        if (!(av_pix_fmt_desc_get(AVPixelFormat(frame->format))->flags & AV_PIX_FMT_FLAG_ALPHA))
            for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    }
    // Both calls accept null, so this also cleans up after a failed allocation.
    sws_freeContext(scaler);
    av_frame_free(&rgba);
    return ok;
}

// Owns everything a clip being written needs. The members start null and the destructor copes with
// those still unset, so the writers can return early at any step without cleaning up by hand.
struct Muxing {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Muxing() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        // The file must be closed while the format context that points to it still exists. For
        // muxers that open their own files, such as the picture sequence, pb stays null.
        if (format != nullptr && format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

// Moves whatever packets are ready from the encoder to the container. The loop ends when the
// encoder wants another frame (EAGAIN) or is fully flushed (EOF), so the same function serves
// after each frame and at the end of the clip.
bool drainEncoder(Muxing& m, AVStream* stream, std::string& error) {
    while (avcodec_receive_packet(m.encoder, m.packet) == 0) {
        // The encoder stamps packets in its own time base, while the muxer may have picked another
        // for the stream. At 10 fps, frame 3 has pts 3; in a stream counting milliseconds it
        // becomes 300.
        av_packet_rescale_ts(m.packet, m.encoder->time_base, stream->time_base);
        m.packet->stream_index = stream->index;
        // This call takes over the packet's data and leaves the packet blank, which is why the
        // loop can reuse the same one.
        if (av_interleaved_write_frame(m.format, m.packet) < 0) {
            error = "cannot write a video packet";
            return false;
        }
    }
    return true;
}

// The encoder's last packets, then the container's trailer.
bool finishClip(Muxing& m, AVStream* video, const std::string& path, std::string& error) {
    // A null frame tells the encoder that no more input follows, so it gives up the packets it was
    // holding back. They must be written before the trailer, which completes the file.
    if (avcodec_send_frame(m.encoder, nullptr) < 0 || !drainEncoder(m, video, error)) return false;
    if (av_write_trailer(m.format) < 0) {
        error = "cannot finish " + path;
        return false;
    }
    return true;
}

// Appends sound in whole chunks of a tenth of a second (800 samples) until at least samplesWanted
// exist. The caller keeps samplesWritten between calls, so a chunk that overshoots is credited to
// later frames. At 25 fps frame 0 wants 320 samples and gets 800, frame 1 wants 640 and adds
// nothing, and frame 2 wants 960 and adds the second chunk.
bool writeAudioUpTo(Muxing& m, AVStream* stream, int64_t& samplesWritten, int64_t samplesWanted, std::string& error) {
    const int64_t chunk = kAudioRate / 10;
    while (samplesWritten < samplesWanted) {
        std::vector<uint8_t> bytes(static_cast<size_t>(chunk) * 2);
        for (int64_t i = 0; i < chunk; ++i) {
            // A square wave of 40 samples a period, 200 Hz at this rate. The phase follows the
            // running sample count, so it carries on across chunks.
            const int16_t sample = static_cast<int16_t>(((samplesWritten + i) % 40 < 20) ? 3000 : -3000);
            // Low byte first, as PCM_S16LE demands on any machine: -3000 is 0xF448 and is stored
            // as 48 F4.
            bytes[size_t(i) * 2] = static_cast<uint8_t>(sample & 0xff);
            bytes[size_t(i) * 2 + 1] = static_cast<uint8_t>((sample >> 8) & 0xff);
        }
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        // Counted in samples here, then converted to the stream's time base below, as drainEncoder
        // does for video.
        packet->pts = packet->dts = samplesWritten;
        packet->duration = chunk;
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, AVRational{1, kAudioRate}, stream->time_base);
        const int written = av_interleaved_write_frame(m.format, packet);
        av_packet_free(&packet);
        if (written < 0) {
            error = "cannot write an audio packet";
            return false;
        }
        samplesWritten += chunk;
    }
    return true;
}

}  // namespace

// Each channel steps by an odd number modulo 256, so a colour comes back only after 256 frames.
// Frame 0 is (40, 200, 10); frame 1 is (137, 1, 161), its green having wrapped from 257.
void frameColour(int index, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>((index * 97 + 40) % 256);
    rgb[1] = static_cast<uint8_t>((index * 57 + 200) % 256);
    rgb[2] = static_cast<uint8_t>((index * 151 + 10) % 256);
}

bool writeTestClip(const std::string& path, const ClipSpec& clip, std::string& error) {
    Muxing m;
    if (avformat_alloc_output_context2(&m.format, nullptr, nullptr, path.c_str()) < 0) {
        error = "no container for " + path;
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    m.encoder = avcodec_alloc_context3(codec);
    m.encoder->width = clip.width;
    m.encoder->height = clip.height;
    m.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    m.encoder->time_base = AVRational{1, clip.fps};
    m.encoder->framerate = AVRational{clip.fps, 1};
    // Key frames come at least every fourth frame, so the default six-frame clip has more than
    // one. Without B-frames the packets leave in display order.
    m.encoder->gop_size = 4;
    m.encoder->max_b_frames = 0;
    m.encoder->bit_rate = 400000;
    // Some containers keep the codec's headers in their own header instead of in the packets. The
    // flag must be set before avcodec_open2, which is when the encoder produces them.
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m.encoder, codec, nullptr) < 0) {
        error = "cannot open the MPEG-4 encoder";
        return false;
    }
    AVStream* video = avformat_new_stream(m.format, nullptr);
    // Copied after the encoder is open, so that the codec headers made on opening reach the
    // stream.
    avcodec_parameters_from_context(video->codecpar, m.encoder);
    // Only a request: avformat_write_header may replace it, hence the rescaling in drainEncoder.
    video->time_base = m.encoder->time_base;
    video->avg_frame_rate = m.encoder->framerate;
    AVStream* audio = nullptr;
    // Sound has no encoder: writeAudioUpTo hands raw PCM packets to the muxer, so the stream is
    // described by hand. One channel of 16 bits gives the block size of 2 bytes. The stream has to
    // exist before the header is written.
    if (clip.withAudio) {
        audio = avformat_new_stream(m.format, nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        audio->codecpar->sample_rate = kAudioRate;
        audio->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        audio->codecpar->format = AV_SAMPLE_FMT_S16;
        audio->codecpar->bits_per_coded_sample = 16;
        audio->codecpar->block_align = 2;
        audio->time_base = AVRational{1, kAudioRate};
    }
    if (avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(m.format, nullptr) < 0) {
        error = "cannot start " + path;
        return false;
    }
    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    m.frame->format = AV_PIX_FMT_YUV420P;
    m.frame->width = clip.width;
    m.frame->height = clip.height;
    av_frame_get_buffer(m.frame, 0);
    SwsContext* scaler = sws_getContext(clip.width, clip.height, AV_PIX_FMT_RGB24, clip.width, clip.height,
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* rgb = allocFrame(AV_PIX_FMT_RGB24, clip.width, clip.height);
    int64_t samples = 0;
    bool ok = rgb != nullptr;
    for (int index = 0; index < clip.frames && ok; ++index) {
        uint8_t colour[3];
        frameColour(index, colour);
        for (int y = 0; y < clip.height; ++y)
            for (int x = 0; x < clip.width; ++x)
                std::copy(colour, colour + 3, rgb->data[0] + ptrdiff_t(y) * rgb->linesize[0] + x * 3);
        // The encoder may still hold a reference to the previous picture. This gives the frame its
        // own buffer in that case, so that drawing the next picture does not change the one being
        // encoded.
        av_frame_make_writable(m.frame);
        sws_scale(scaler, rgb->data, rgb->linesize, 0, clip.height, m.frame->data, m.frame->linesize);
        // The encoder's time base is one frame, so the frame's number is its timestamp.
        m.frame->pts = index;
        ok = avcodec_send_frame(m.encoder, m.frame) >= 0 && drainEncoder(m, video, error);
        // Sound is topped up after each picture, which keeps the two streams close together in the
        // file. At 10 fps, the frame with index 5 asks for 6 * 8000 / 10 = 4800 samples, or 0.6 s.
        if (ok && audio != nullptr)
            ok = writeAudioUpTo(m, audio, samples, int64_t(index + 1) * kAudioRate / clip.fps, error);
    }
    // These two are not owned by Muxing, so they are released here whether or not the loop
    // succeeded.
    sws_freeContext(scaler);
    av_frame_free(&rgb);
    return ok && finishClip(m, video, path, error);
}

// Rows name the encoder, pixel format and size; the remaining PatternClip members keep their
// defaults, except that the 3840x2160 clip asks for two frames instead of three. The size is
// repeated in the header: an extra row without raising both does not compile, and a missing one
// leaves an entry with a null name.
const ClipCase kUserClips[24] = {
    {"ffv1_yuv444p_1x1", {"ffv1", "yuv444p", 1, 1}, "in.mkv"},
    {"png_rgba_1x1", {"png", "rgba", 1, 1}, "in_%03d.png"},
    {"png_gray_1x1", {"png", "gray", 1, 1}, "in_%03d.png"},
    {"h264_yuv420p_2x2", {"libx264", "yuv420p", 2, 2}, "in.mp4"},
    {"h264_yuv422p10le_2x2", {"libx264", "yuv422p10le", 2, 2}, "in.mkv"},
    {"h264_yuv444p_2x2", {"libx264", "yuv444p", 2, 2}, "in.mp4"},
    {"h264_gray_2x2", {"libx264", "gray", 2, 2}, "in.mkv"},
    {"png_rgba_2x2", {"png", "rgba", 2, 2}, "in_%03d.png"},
    {"h264_yuv420p_426x240", {"libx264", "yuv420p", 426, 240}, "in.mp4"},
    {"h264_yuv422p10le_426x240", {"libx264", "yuv422p10le", 426, 240}, "in.mov"},
    {"h264_yuv444p_426x240", {"libx264", "yuv444p", 426, 240}, "in.mp4"},
    {"h264_gray_426x240", {"libx264", "gray", 426, 240}, "in.mkv"},
    {"png_rgba_426x240", {"png", "rgba", 426, 240}, "in_%03d.png"},
    {"png_gray_426x240", {"png", "gray", 426, 240}, "in_%03d.png"},
    {"h264_yuv420p_130x98", {"libx264", "yuv420p", 130, 98}, "in.mp4"},
    {"h264_yuv422p10le_130x98", {"libx264", "yuv422p10le", 130, 98}, "in.mkv"},
    {"png_rgba_130x98", {"png", "rgba", 130, 98}, "in_%03d.png"},
    {"ffv1_yuv444p_131x97", {"ffv1", "yuv444p", 131, 97}, "in.mkv"},
    {"h264_yuv420p_1366x768", {"libx264", "yuv420p", 1366, 768}, "in.mp4"},
    {"h264_yuv420p_3840x2160", {"libx264", "yuv420p", 3840, 2160, 2}, "in.mp4"},
    {"prores_yuva444p10le_64x48", {"prores_ks", "yuva444p10le", 64, 48}, "in.mov"},
    {"vp9_yuva420p_64x48", {"libvpx-vp9", "yuva420p", 64, 48}, "in.webm"},
    {"ffv1_yuva420p_131x97", {"ffv1", "yuva420p", 131, 97}, "in.mkv"},
    {"png_ya8_64x48", {"png", "ya8", 64, 48}, "in_%03d.png"},
};

host::Image patternFrame(int width, int height, int index) {
    host::Image picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(picture.pixelCount() * 4);
    uint8_t colour[3];
    frameColour(index, colour);
    // Below 8 pixels a side a quarter would be a pixel or nothing, so tiny pictures stay plain. At
    // 64x48 the block covers x 0 to 15 and y 0 to 11, well clear of the centre pixel that
    // readClipFacts samples.
    const bool marked = width >= 8 && height >= 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &picture.rgba[(size_t(y) * width + x) * 4];
            const bool block = marked && x < width / 4 && y < height / 4;
            for (int c = 0; c < 3; ++c) pixel[c] = block ? 255 : colour[c];
            // The two alpha values differ, so a lost or constant alpha plane shows up as well.
            pixel[3] = block ? 255 : 160;
        }
    }
    return picture;
}

void patternBackground(const PatternClip& clip, int index, int rgb[3]) {
    uint8_t colour[3];
    frameColour(index, colour);
    // rfind with position 0 tests for a prefix. "gray" and "ya8" match, while "yuva420p" does not,
    // as it starts with "yu".
    const bool gray = clip.pixelFormat.rfind("gray", 0) == 0 || clip.pixelFormat.rfind("ya", 0) == 0;
    // BT.601 luma weights in thousandths, rounded down. Frame 0, (40, 200, 10), gives 130500 /
    // 1000 = 130.
    const int luma = (299 * colour[0] + 587 * colour[1] + 114 * colour[2]) / 1000;
    for (int c = 0; c < 3; ++c) rgb[c] = gray ? luma : colour[c];
}

bool carriesAlpha(const PatternClip& clip) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(av_get_pix_fmt(clip.pixelFormat.c_str()));
    // A name FFmpeg does not know has no descriptor and counts as having no alpha.
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Full bars, then three in between: a skin tone, a dark blue, a mid grey.
const uint8_t kColourBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {200, 150, 120}, {20, 40, 120}, {128, 128, 128}};

host::Image colourBars(int width, int height) {
    host::Image picture;
    picture.width = width;
    picture.height = height;
    // Alpha is filled in here once; the loop below writes just the three colour bytes.
    picture.rgba.assign(picture.pixelCount() * 4, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Spreads the eight bars over any width without running past the last: at width 64
            // each is 8 pixels wide and x 63 gives 504 / 64 = 7. Below 8 pixels some bars are
            // skipped.
            const uint8_t* bar = kColourBars[x * 8 / width];
            std::copy(bar, bar + 3, &picture.rgba[(size_t(y) * width + x) * 4]);
        }
    }
    return picture;
}

bool writePatternClip(const std::string& path, const PatternClip& clip, std::string& error) {
    // This setting belongs to the whole process and stays in force after the function returns.
    av_log_set_level(AV_LOG_ERROR);  // x264's statistics are not the test's business
    const AVPixelFormat pixelFormat = av_get_pix_fmt(clip.pixelFormat.c_str());
    const AVCodec* codec = avcodec_find_encoder_by_name(clip.encoder.c_str());
    if (pixelFormat == AV_PIX_FMT_NONE || codec == nullptr) {
        error = "no encoder " + clip.encoder + " or pixel format " + clip.pixelFormat;
        return false;
    }
    Muxing m;
    // A pattern in the path selects the image2 muxer by name, which writes one numbered file for
    // each picture.
    const bool sequence = path.find('%') != std::string::npos;
    if (avformat_alloc_output_context2(&m.format, nullptr, sequence ? "image2" : nullptr, path.c_str()) < 0) {
        error = "no container for " + path;
        return false;
    }
    m.encoder = avcodec_alloc_context3(codec);
    m.encoder->width = clip.width;
    m.encoder->height = clip.height;
    m.encoder->pix_fmt = pixelFormat;
    m.encoder->time_base = AVRational{1, clip.fps};
    m.encoder->framerate = AVRational{clip.fps, 1};
    m.encoder->sample_aspect_ratio = AVRational{1, 1};
    // Settled once, because both the tags and the conversion below depend on it and have to agree.
    const bool bt709 = clip.matrix == PatternClip::Matrix::Bt709 ||
                       (clip.matrix == PatternClip::Matrix::BySize &&
                        host::defaultSwsColourspace(clip.width, clip.height) == SWS_CS_ITU709);
    // These fields only label the stream; the pixel values come from the scaler set up further
    // down. They are set before the encoder opens, so that it can put them in its headers.
    if (clip.tagged) {
        m.encoder->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        m.encoder->color_primaries = bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        m.encoder->color_trc = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        m.encoder->color_range = clip.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // The fastest x264 settings: the clips are made at every test run.
    if (clip.encoder == "libx264") av_dict_set(&options, "preset", "ultrafast", 0);
    const int opened = avcodec_open2(m.encoder, codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (opened < 0) {
        error = "cannot open the " + clip.encoder + " encoder for " + clip.pixelFormat + " at " +
                std::to_string(clip.width) + "x" + std::to_string(clip.height);
        return false;
    }
    AVStream* video = avformat_new_stream(m.format, nullptr);
    avcodec_parameters_from_context(video->codecpar, m.encoder);
    video->time_base = m.encoder->time_base;
    video->avg_frame_rate = m.encoder->framerate;
    if (clip.displayRotation != 0 || clip.hflip) {
        // A 3x3 matrix of 32-bit fixed-point numbers. It has to be attached before
        // avformat_write_header, which stores it in the container; the coded pixels are not
        // turned.
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
        if (matrix == nullptr) {
            error = "cannot add a display matrix";
            return false;
        }
        // Clockwise in this FFmpeg (5.1), as the phone's tag is.
        av_display_rotation_set(matrix, clip.displayRotation);
        av_display_matrix_flip(matrix, clip.hflip ? 1 : 0, 0);
    }
    // The image2 muxer is flagged AVFMT_NOFILE and opens its files itself, so avio_open is skipped
    // for it.
    if ((!(m.format->oformat->flags & AVFMT_NOFILE) && avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) ||
        avformat_write_header(m.format, nullptr) < 0) {
        error = "cannot start " + path;
        return false;
    }
    m.frame = allocFrame(pixelFormat, clip.width, clip.height);
    m.packet = av_packet_alloc();
    AVFrame* rgba = allocFrame(AV_PIX_FMT_RGBA, clip.width, clip.height);
    SwsContext* scaler = sws_getContext(clip.width, clip.height, AV_PIX_FMT_RGBA, clip.width, clip.height,
                                        pixelFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    bool ok = m.frame != nullptr && rgba != nullptr && scaler != nullptr;
    if (!ok) error = "cannot convert RGBA to " + clip.pixelFormat;
    // Matrix and range matter only for YUV targets. The first 1 marks the RGBA source as full
    // range, and the last three values are neutral brightness, contrast and saturation (1 << 16 is
    // 1.0). Without this call swscale would convert with its BT.601 default whatever the clip asks
    // for.
    if (ok && host::isYuvFormat(pixelFormat)) {
        const int* table = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, table, 1, table, clip.fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    for (int index = 0; index < clip.frames && ok; ++index) {
        const host::Image picture =
            clip.colourBars ? colourBars(clip.width, clip.height) : patternFrame(clip.width, clip.height, index);
        const size_t row = size_t(clip.width) * 4;
        for (int y = 0; y < clip.height; ++y)
            std::memcpy(rgba->data[0] + ptrdiff_t(y) * rgba->linesize[0], &picture.rgba[size_t(y) * row], row);
        av_frame_make_writable(m.frame);
        sws_scale(scaler, rgba->data, rgba->linesize, 0, clip.height, m.frame->data, m.frame->linesize);
        m.frame->pts = index;
        ok = avcodec_send_frame(m.encoder, m.frame) >= 0 && drainEncoder(m, video, error);
    }
    sws_freeContext(scaler);
    av_frame_free(&rgba);
    return ok && finishClip(m, video, path, error);
}

bool readClipFacts(const std::string& path, int probeFrame, ClipFacts& facts, std::string& error) {
    // Counts below are added up from zero, so a reused ClipFacts must not bring old values along.
    facts = ClipFacts{};
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        // A failed open has already freed the context and set it to null, which this call accepts,
        // so one branch serves both failures.
        avformat_close_input(&format);
        error = "cannot open " + path;
        return false;
    }
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        avformat_close_input(&format);
        error = path + " has no video";
        return false;
    }
    const AVStream* video = format->streams[videoIndex];
    facts.rateNumerator = video->r_frame_rate.num;
    facts.rateDenominator = video->r_frame_rate.den;
    // The container's duration is in microseconds: 600000 becomes 0.6. An unknown duration is a
    // negative marker and is reported as 0.
    facts.durationSeconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
    facts.videoCodec = avcodec_get_name(video->codecpar->codec_id);
    facts.width = video->codecpar->width;
    facts.height = video->codecpar->height;
    if (audioIndex >= 0) facts.audioCodec = avcodec_get_name(format->streams[audioIndex]->codecpar->codec_id);

    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, video->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes all the frames the decoder has ready. One packet may yield none or several, so this
    // runs after each video packet and again after the flush.
    auto takeFrames = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // videoFrames is raised after this test, so here it is the index of the current frame,
            // counted from 0. A probeFrame past the end leaves the probe picture empty and
            // middleRgb black.
            if (facts.videoFrames == probeFrame && frameToImage(frame, facts.probe)) {
                // Byte offset of the centre pixel: at 64x48 it is (24 * 64 + 32) * 4 = 6272.
                const size_t centre = (size_t(frame->height / 2) * frame->width + frame->width / 2) * 4;
                std::copy(&facts.probe.rgba[centre], &facts.probe.rgba[centre] + 3, facts.middleRgb);
            }
            ++facts.videoFrames;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoIndex) {
            avcodec_send_packet(decoder, packet);
            takeFrames();
        } else if (packet->stream_index == audioIndex) {
            // Sound is measured without decoding. For the PCM written above, 800 samples are 1600
            // bytes. Without an audio stream audioIndex is negative and matches no packet.
            ++facts.audioPackets;
            facts.audioBytes += packet->size;
        }
        av_packet_unref(packet);
    }
    // A null packet makes the decoder release the frames it delayed; without it the count could
    // fall short at the end of the clip.
    avcodec_send_packet(decoder, nullptr);
    takeFrames();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return true;
}

}  // namespace hosttest
