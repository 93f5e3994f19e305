/*
 * Maps the colour tags on libav frames to swscale's matrix and range settings for reading, and
 * sets one fixed BT.709 limited-range description for writing. On the way in, describeYuvSource
 * passes a YUV frame through yuvCodingOf and hands the result to the scaler. On the way out, the
 * tagBt709 overloads only label the data while describeBt709Target sets the conversion, so the two
 * must stay in agreement.
 */
#include "host/video_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace host {
namespace {

// swscale's RGB side is always full range.
constexpr int kRgbFullRange = 1;
constexpr int kBrightness = 0;
// swscale takes contrast and saturation as 16.16 fixed point, so 1 << 16 is 1.0 and changes
// nothing.
constexpr int kUnitContrast = 1 << 16;
constexpr int kUnitSaturation = 1 << 16;

bool isJpegRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

bool isYuvFormat(AVPixelFormat format) {
    // The descriptor is null for an unknown format; the three-component minimum rules out grey,
    // with or without alpha.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && d->nb_components >= 3 &&
           (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) == 0;
}

int defaultSwsColourspace(int width, int height) {
    // Either dimension is enough: 1024x576 stays BT.601, while 720x1280 gets BT.709 through its
    // height.
    return width > 1024 || height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

YuvCoding yuvCodingOf(const AVFrame& frame) {
    YuvCoding coding;
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709: coding.swsColourspace = SWS_CS_ITU709; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: coding.swsColourspace = SWS_CS_ITU601; break;
        case AVCOL_SPC_SMPTE240M: coding.swsColourspace = SWS_CS_SMPTE240M; break;
        case AVCOL_SPC_FCC: coding.swsColourspace = SWS_CS_FCC; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: coding.swsColourspace = SWS_CS_BT2020; break;
        default:
            // Untagged (or a matrix swscale has no table for): what players
            // assume from the picture's size.
            coding.swsColourspace = defaultSwsColourspace(frame.width, frame.height);
            break;
    }
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // An explicit range tag wins over the format: a YUVJ420P frame tagged AVCOL_RANGE_MPEG counts
    // as limited.
    coding.fullRange = frame.color_range == AVCOL_RANGE_JPEG ||
                       (frame.color_range == AVCOL_RANGE_UNSPECIFIED && isJpegRangeFormat(format));
    return coding;
}

void describeYuvSource(SwsContext* scaler, const AVFrame& frame) {
    if (scaler == nullptr || !isYuvFormat(static_cast<AVPixelFormat>(frame.format))) return;
    const YuvCoding coding = yuvCodingOf(frame);
    const int* table = sws_getCoefficients(coding.swsColourspace);
    // Source table and range come first, then the destination's.
    sws_setColorspaceDetails(scaler, table, coding.fullRange ? 1 : 0, table, kRgbFullRange, kBrightness,
                             kUnitContrast, kUnitSaturation);
}

void tagBt709(AVCodecContext& encoder) {
    encoder.color_primaries = AVCOL_PRI_BT709;
    encoder.color_trc = AVCOL_TRC_BT709;
    encoder.colorspace = AVCOL_SPC_BT709;
    encoder.color_range = AVCOL_RANGE_MPEG;
}

void tagBt709(AVFrame& frame) {
    frame.color_primaries = AVCOL_PRI_BT709;
    frame.color_trc = AVCOL_TRC_BT709;
    frame.colorspace = AVCOL_SPC_BT709;
    frame.color_range = AVCOL_RANGE_MPEG;
}

void describeBt709Target(SwsContext* scaler) {
    if (scaler == nullptr) return;
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    // The source is RGB here, so full range comes first and the 0 asks for limited-range YUV,
    // matching AVCOL_RANGE_MPEG in tagBt709.
    sws_setColorspaceDetails(scaler, table, kRgbFullRange, table, 0, kBrightness, kUnitContrast, kUnitSaturation);
}

}  // namespace host
