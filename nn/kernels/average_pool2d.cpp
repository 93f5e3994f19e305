// AveragePool2D, the plain definition: per output pixel and channel, the sum
// of the inside taps (rows, then columns, ascending) divided by their count,
// then the fused activation. Padding taps are left out of the divisor too,
// so a corner window averages only what it covers; an empty window gives 0.
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_avgpool2d__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                           const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            for (int32_t ch = 0; ch < channels; ++ch) {
                float sum = 0.0f;
                int32_t insideCount = 0;
                for (int32_t ky = 0; ky < p.kernelH; ++ky) {
                    const int32_t inY = oy * p.strideY - p.padTop + ky;
                    for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                        const int32_t inX = ox * p.strideX - p.padLeft + kx;
                        const bool isInside = inY >= 0 && inY < inShape.h && inX >= 0 && inX < inShape.w;
                        if (!isInside) continue;
                        sum += input[(static_cast<int64_t>(inY) * inShape.w + inX) * channels + ch];
                        ++insideCount;
                    }
                }
                const int32_t divisor = insideCount > 1 ? insideCount : 1;
                y[ch] = applyActivation(sum / static_cast<float>(divisor), p.activation);
            }
        }
    }
}

}  // namespace nn
