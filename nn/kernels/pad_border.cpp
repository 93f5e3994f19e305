// Pad, writing every output element once: the zero border around and beside
// the copied input instead of zeroing the whole output first and copying over
// most of it. The results equal f32_pad__scalar's; the padded tensors of the
// embedded networks are mostly input, so this halves the bytes written.
#include <cstring>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

void zeroFloats(float* first, int64_t count) {
    if (count > 0) std::memset(first, 0, static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

void f32_pad__scalar_border(const PadParams& p, const TensorShape& inShape, const float* input,
                            const TensorShape& outShape, float* output) {
    const int64_t outRow = static_cast<int64_t>(outShape.w) * outShape.c;
    const int64_t channelsAfter = outShape.c - p.channelsBefore - inShape.c;
    const int64_t columnsAfter = outShape.w - p.columnsBefore - inShape.w;
    const std::size_t pixelBytes = static_cast<std::size_t>(inShape.c) * sizeof(float);
    zeroFloats(output, p.rowsBefore * outRow);
    for (int32_t iy = 0; iy < inShape.h; ++iy) {
        float* row = output + static_cast<int64_t>(iy + p.rowsBefore) * outRow;
        zeroFloats(row, static_cast<int64_t>(p.columnsBefore) * outShape.c);
        float* y = row + static_cast<int64_t>(p.columnsBefore) * outShape.c;
        const float* x = input + static_cast<int64_t>(iy) * inShape.w * inShape.c;
        for (int32_t ix = 0; ix < inShape.w; ++ix) {
            zeroFloats(y, p.channelsBefore);
            std::memcpy(y + p.channelsBefore, x, pixelBytes);
            zeroFloats(y + p.channelsBefore + inShape.c, channelsAfter);
            y += outShape.c;
            x += inShape.c;
        }
        zeroFloats(y, columnsAfter * outShape.c);
    }
    const int64_t rowsAfter = outShape.h - p.rowsBefore - inShape.h;
    zeroFloats(output + static_cast<int64_t>(p.rowsBefore + inShape.h) * outRow, rowsAfter * outRow);
}

}  // namespace nn
