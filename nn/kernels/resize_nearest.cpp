// Resize by nearest neighbour, the plain definition: output row oy copies
// input row floor(h_in * oy / h_out) (clamped to the last row), columns
// likewise, all C channels of the pixel at once. Integer arithmetic keeps
// the mapping exact: a two-fold enlargement of 7 rows maps output rows 0 and
// 1 to input row 0 and rows 12 and 13 to row 6.
#include <cstring>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

int32_t nearestSource(int32_t outPos, int32_t inSize, int32_t outSize) {
    const int64_t source = static_cast<int64_t>(inSize) * outPos / outSize;
    return static_cast<int32_t>(source < inSize - 1 ? source : inSize - 1);
}

}  // namespace

void f32_resize_nearest__scalar(const ResizeParams& /*alignment flags apply to bilinear only*/,
                                const TensorShape& inShape, const float* input, const TensorShape& outShape,
                                float* output) {
    const int32_t channels = inShape.c;
    const std::size_t pixelBytes = static_cast<std::size_t>(channels) * sizeof(float);
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        const int32_t inY = nearestSource(oy, inShape.h, outShape.h);
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const int32_t inX = nearestSource(ox, inShape.w, outShape.w);
            std::memcpy(output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels,
                        input + (static_cast<int64_t>(inY) * inShape.w + inX) * channels, pixelBytes);
        }
    }
}

}  // namespace nn
