// DepthwiseConv2D, the plain definition: every channel is filtered by its own
// kh x kw kernel. Each output pixel starts at the bias and adds the inside
// taps (rows, then columns, ascending) for all channels at once, then takes
// the activation. Input and output have the same channel count C, which is
// also the stride between pixels; weights are [kh][kw][C].
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_dwconv2d__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape,
                          float* output) {
    const int32_t channels = outShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            for (int32_t ch = 0; ch < channels; ++ch) y[ch] = bias[ch];
            for (int32_t ky = 0; ky < p.kernelH; ++ky) {
                const int32_t inY = oy * p.strideY - p.padTop + ky;
                for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                    const int32_t inX = ox * p.strideX - p.padLeft + kx;
                    const bool isInside = inY >= 0 && inY < inShape.h && inX >= 0 && inX < inShape.w;
                    if (!isInside) continue;  // a padding tap contributes nothing
                    const float* x = input + (static_cast<int64_t>(inY) * inShape.w + inX) * channels;
                    const float* w = weights + (ky * p.kernelW + kx) * channels;
                    for (int32_t ch = 0; ch < channels; ++ch) y[ch] += x[ch] * w[ch];
                }
            }
            for (int32_t ch = 0; ch < channels; ++ch) y[ch] = applyActivation(y[ch], p.activation);
        }
    }
}

}  // namespace nn
