// Conv2D on SSE2, four output channels per register. For a block of output
// channels the accumulators stay in registers across the whole window; each
// lane still starts at its bias and adds its products in the reference order
// (rows, columns, input channels ascending), each product rounded before the
// addition, so the results equal f32_conv2d__scalar bit for bit.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/register_block.h"

namespace nn {
namespace {

// Output channels [o, o + 4 * Registers) of one pixel.
template <int Registers>
void convolveChannelBlock(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, int32_t outC, const ClippedWindow& win,
                          int32_t o, float* y) {
    const int32_t inC = inShape.c;
    __m128 acc[Registers];
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) acc[r] = _mm_loadu_ps(bias + o + 4 * r);
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            const float* x = windowTap(input, inShape, win, ky, kx);
            const float* w = weights + static_cast<int64_t>(ky * p.kernelW + kx) * inC * outC + o;
            for (int32_t ci = 0; ci < inC; ++ci) {
                const __m128 v = _mm_set1_ps(x[ci]);
                NN_UNROLL_REGISTER_BLOCK
                for (int r = 0; r < Registers; ++r) {
                    acc[r] = _mm_add_ps(acc[r], _mm_mul_ps(_mm_loadu_ps(w + ci * outC + 4 * r), v));
                }
            }
        }
    }
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) {
        _mm_storeu_ps(y + o + 4 * r, applyActivationSse(acc[r], p.activation));
    }
}

// The last outC % 4 channels, one at a time.
float convolveOneChannel(const WindowParams& p, const TensorShape& inShape, const float* input,
                         const float* weights, const float* bias, int32_t outC, const ClippedWindow& win,
                         int32_t o) {
    const int32_t inC = inShape.c;
    float acc = bias[o];
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            const float* x = windowTap(input, inShape, win, ky, kx);
            const float* w = weights + static_cast<int64_t>(ky * p.kernelW + kx) * inC * outC + o;
            for (int32_t ci = 0; ci < inC; ++ci) acc += w[ci * outC] * x[ci];
        }
    }
    return applyActivation(acc, p.activation);
}

// All output channels of one pixel: blocks of 4 * WidestRegisters channels,
// then narrower ones down to four, then one channel at a time.
template <int WidestRegisters>
void convolvePixel(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                   const float* bias, int32_t outC, int32_t oy, int32_t ox, float* y) {
    const ClippedWindow win = clipWindow(p, inShape, oy, ox);
    int32_t o = 0;
    if constexpr (WidestRegisters >= 4) {
        for (; o + 16 <= outC; o += 16) convolveChannelBlock<4>(p, inShape, input, weights, bias, outC, win, o, y);
    }
    for (; o + 8 <= outC; o += 8) convolveChannelBlock<2>(p, inShape, input, weights, bias, outC, win, o, y);
    for (; o + 4 <= outC; o += 4) convolveChannelBlock<1>(p, inShape, input, weights, bias, outC, win, o, y);
    for (; o < outC; ++o) y[o] = convolveOneChannel(p, inShape, input, weights, bias, outC, win, o);
}

template <int WidestRegisters>
void convolveAllPixels(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                       const float* bias, const TensorShape& outShape, float* output) {
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * outShape.c;
            convolvePixel<WidestRegisters>(p, inShape, input, weights, bias, outShape.c, oy, ox, y);
        }
    }
}

}  // namespace

void f32_conv2d__sse_u8(const WindowParams& p, const TensorShape& inShape, const float* input,
                        const float* weights, const float* bias, const TensorShape& outShape,
                        float* output) {
    convolveAllPixels<2>(p, inShape, input, weights, bias, outShape, output);
}

// Sixteen channels at a time: the stems' 16- and 24-channel outputs then
// walk each window once or twice instead of two or three times.
void f32_conv2d__sse_u16(const WindowParams& p, const TensorShape& inShape, const float* input,
                         const float* weights, const float* bias, const TensorShape& outShape,
                         float* output) {
    convolveAllPixels<4>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn

#endif  // __SSE2__
