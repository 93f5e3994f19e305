// TransposeConv2D, the plain definition: every output pixel starts at the
// bias; then each input pixel, in row-major order, scatters into the output
// pixels its kernel taps land on. Each scattered value is one dot product
// over the input channels (ascending, starting from zero) added to the output
// as a whole, which keeps the innermost loop on contiguous input channels of
// the [outC][kh][kw][inC] weights. There is no activation.
#include "nn/kernels/kernels.h"

namespace nn {

void f32_transpose_conv2d__scalar(const WindowParams& p, const TensorShape& inShape, const float* input,
                                  const float* weights, const float* bias, const TensorShape& outShape,
                                  float* output) {
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    const int64_t outPixels = static_cast<int64_t>(outShape.h) * outShape.w;
    for (int64_t pixel = 0; pixel < outPixels; ++pixel) {
        for (int32_t o = 0; o < outC; ++o) output[pixel * outC + o] = bias[o];
    }
    for (int32_t iy = 0; iy < inShape.h; ++iy) {
        for (int32_t ix = 0; ix < inShape.w; ++ix) {
            const float* x = input + (static_cast<int64_t>(iy) * inShape.w + ix) * inC;
            for (int32_t ky = 0; ky < p.kernelH; ++ky) {
                const int32_t outY = iy * p.strideY - p.padTop + ky;
                if (outY < 0 || outY >= outShape.h) continue;  // cropped away
                for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                    const int32_t outX = ix * p.strideX - p.padLeft + kx;
                    if (outX < 0 || outX >= outShape.w) continue;
                    float* y = output + (static_cast<int64_t>(outY) * outShape.w + outX) * outC;
                    for (int32_t o = 0; o < outC; ++o) {
                        const float* w = weights + (static_cast<int64_t>(o * p.kernelH + ky) * p.kernelW + kx) * inC;
                        float dot = 0.0f;
                        for (int32_t ci = 0; ci < inC; ++ci) dot += x[ci] * w[ci];
                        y[o] += dot;
                    }
                }
            }
        }
    }
}

}  // namespace nn
