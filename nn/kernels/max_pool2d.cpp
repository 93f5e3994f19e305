// MaxPool2D, the plain definition: per output pixel and channel, the largest
// inside tap of the window (rows, then columns, ascending), then the fused
// activation. The running maximum starts at -1e30 rather than at the first
// tap, so a window wholly in the padding yields -1e30 (0 after Relu or
// Relu6); padding taps never take part.
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_maxpool2d__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                           const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            for (int32_t ch = 0; ch < channels; ++ch) {
                float largest = -1.0e30f;
                for (int32_t ky = 0; ky < p.kernelH; ++ky) {
                    const int32_t inY = oy * p.strideY - p.padTop + ky;
                    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                        const int32_t inX = ox * p.strideX - p.padLeft + kx;
                        const bool isInside = inY >= 0 && inY < inShape.h && inX >= 0 && inX < inShape.w;
                        if (!isInside) continue;
                        const float v = input[(static_cast<int64_t>(inY) * inShape.w + inX) * channels + ch];
                        if (v > largest) largest = v;
                    }
                }
                y[ch] = applyActivation(largest, p.activation);
            }
        }
    }
}

}  // namespace nn
