// Resize by bilinear interpolation, the plain definition: each output value
// blends the four input pixels around its source position,
//   v00 (1-dy)(1-dx) + v01 (1-dy) dx + v10 dy (1-dx) + v11 dy dx,
// every product taken left to right and the four terms summed left to right.
#include "nn/kernels/kernels.h"
#include "nn/kernels/resize_bilinear.h"

namespace nn {

void f32_resize_bilinear__scalar(const ResizeParams& p, const TensorShape& inShape, const float* input,
                                 const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    const float scaleY = bilinearScale(inShape.h, outShape.h, p.alignCorners);
    const float scaleX = bilinearScale(inShape.w, outShape.w, p.alignCorners);
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        const BilinearTaps row = bilinearTaps(oy, scaleY, inShape.h, p.halfPixelCenters);
        const float dy = row.fraction;
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const BilinearTaps col = bilinearTaps(ox, scaleX, inShape.w, p.halfPixelCenters);
            const float dx = col.fraction;
            const auto [x00, x01, x10, x11] = bilinearCorners(input, inShape.w, channels, row, col);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            for (int32_t ch = 0; ch < channels; ++ch) {
                y[ch] = x00[ch] * (1.0f - dy) * (1.0f - dx) + x01[ch] * (1.0f - dy) * dx +
                        x10[ch] * dy * (1.0f - dx) + x11[ch] * dy * dx;
            }
        }
    }
}

}  // namespace nn
