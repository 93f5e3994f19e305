// Conv2D with a 1x1 kernel and unit strides, the plain definition: output
// pixel p reads input pixel p (no window, no padding), so the pixels are
// walked linearly. Each output channel starts at the bias and accumulates the
// input channels in ascending order, exactly as the general Conv2D would;
// a residual Add the network folded in follows the activation.
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_conv1x1__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                         const float* weights, const float* bias, const TensorShape& outShape,
                         float* output) {
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    const int64_t pixelCount = static_cast<int64_t>(outShape.h) * outShape.w;
    for (int64_t pixel = 0; pixel < pixelCount; ++pixel) {
        const float* x = input + pixel * inC;
        float* y = output + pixel * outC;
        for (int32_t o = 0; o < outC; ++o) y[o] = bias[o];
        for (int32_t ci = 0; ci < inC; ++ci) {
            const float v = x[ci];
            for (int32_t o = 0; o < outC; ++o) y[o] += weights[ci * outC + o] * v;
        }
        for (int32_t o = 0; o < outC; ++o) y[o] = applyActivation(y[o], p.activation);
        if (p.addend == nullptr) continue;
        const float* addend = p.addend + pixel * outC;
        for (int32_t o = 0; o < outC; ++o) y[o] = addResidual(y[o], addend[o], p.addendFirst, p.addendActivation);
    }
}

}  // namespace nn
