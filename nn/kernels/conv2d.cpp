// Conv2D, the plain definition: every output pixel starts at the bias and
// accumulates its window taps (rows, then columns, then input channels, all
// ascending) into all output channels at once, then takes the activation.
// Weights are [kh][kw][inC][outC], so each input value meets a contiguous run
// of outC weights.
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_conv2d__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                        const float* weights, const float* bias, const TensorShape& outShape,
                        float* output) {
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * outC;
            for (int32_t o = 0; o < outC; ++o) y[o] = bias[o];
            for (int32_t ky = 0; ky < p.kernelH; ++ky) {
                const int32_t inY = oy * p.strideY - p.padTop + ky;
                for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                    const int32_t inX = ox * p.strideX - p.padLeft + kx;
                    const bool isInside = inY >= 0 && inY < inShape.h && inX >= 0 && inX < inShape.w;
                    if (!isInside) continue;  // a padding tap contributes nothing
                    const float* x = input + (static_cast<int64_t>(inY) * inShape.w + inX) * inC;
                    const float* w = weights + static_cast<int64_t>(ky * p.kernelW + kx) * inC * outC;
                    for (int32_t ci = 0; ci < inC; ++ci) {
                        const float v = x[ci];
                        for (int32_t o = 0; o < outC; ++o) y[o] += w[ci * outC + o] * v;
                    }
                }
            }
            for (int32_t o = 0; o < outC; ++o) y[o] = applyActivation(y[o], p.activation);
        }
    }
}

}  // namespace nn
