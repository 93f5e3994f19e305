// How the harness's clips describe their colour, and how pictures are
// converted to and from it, for the clip reader, the clip writer and the
// test fixtures alike. Without tags, players and editors guess (BT.601 or
// BT.709, limited or full range) and the colours shift.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace host {

// The YUV matrix and range a decoded frame was coded with: its own tags, or
// where it has none the usual defaults, BT.709 for HD sizes (wider than
// 1024 or taller than 576) and BT.601 below, limited range unless the
// format is a full-range (JPEG) one.
struct YuvCoding {
    int swsColourspace = SWS_CS_ITU601;  // SWS_CS_*
    bool fullRange = false;
};
YuvCoding yuvCodingOf(const AVFrame& frame);
// The BT.709 / BT.601 choice for an untagged picture of this size.
int defaultSwsColourspace(int width, int height);
// Whether frames of `format` are YUV (not RGB, grey or a palette).
bool isYuvFormat(AVPixelFormat format);

// Tells `scaler` (frame's format to RGBA) the frame's matrix and range.
// Formats that are not YUV (RGB, grey, palettes) keep swscale's own handling.
void describeYuvSource(SwsContext* scaler, const AVFrame& frame);

// What the harness writes: BT.709 primaries, transfer and matrix, limited
// range. `tagBt709` puts it on an encoder before it opens (the codec and
// the container then carry it); `describeBt709Target` makes `scaler` (RGBA
// to the encoder's YUV format) convert to exactly that.
void tagBt709(AVCodecContext& encoder);
// The same on each frame sent: some encoders (ProRes) write the frame's
// own tags into every frame header, whatever the encoder was told.
void tagBt709(AVFrame& frame);
void describeBt709Target(SwsContext* scaler);

}  // namespace host
