// Pad, the plain definition: the output is zero except where each input
// pixel's channels land, shifted by the rows, columns and channels before.
// The amounts after need no reading: the output shape already includes them.
#include <cstring>

#include "nn/kernels/kernels.h"

namespace nn {

void f32_pad__scalar(const PadParams& p, const TensorShape& inShape, const float* input,
                     const TensorShape& outShape, float* output) {
    std::memset(output, 0, static_cast<std::size_t>(elementCount(outShape)) * sizeof(float));
    const std::size_t pixelBytes = static_cast<std::size_t>(inShape.c) * sizeof(float);
    for (int32_t iy = 0; iy < inShape.h; ++iy) {
        for (int32_t ix = 0; ix < inShape.w; ++ix) {
            const int64_t outPixel = static_cast<int64_t>(iy + p.rowsBefore) * outShape.w + (ix + p.columnsBefore);
            std::memcpy(output + outPixel * outShape.c + p.channelsBefore,
                        input + (static_cast<int64_t>(iy) * inShape.w + ix) * inShape.c, pixelBytes);
        }
    }
}

}  // namespace nn
