// DepthwiseConv2D on SSE2: channels in blocks of eight, then four, then one,
// each block's accumulators kept in registers over the whole window. Every
// lane starts at its bias and adds its inside taps in the reference order,
// each product rounded before the addition, so the results equal
// f32_dwconv2d__scalar bit for bit.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/register_block.h"

namespace nn {
namespace {

// The window of one output pixel, clipped to the input: taps outside it are
// the ones the reference skips.
struct ClippedWindow {
    int32_t firstY;  // input row of kernel row 0 (may be negative)
    int32_t firstX;
    int32_t kyBegin, kyEnd;
    int32_t kxBegin, kxEnd;
};

ClippedWindow clipWindow(const WindowParams& p, const TensorShape& inShape, int32_t oy, int32_t ox) {
    ClippedWindow win;
    win.firstY = oy * p.strideY - p.padTop;
    win.firstX = ox * p.strideX - p.padLeft;
    win.kyBegin = win.firstY < 0 ? -win.firstY : 0;
    win.kyEnd = inShape.h - win.firstY < p.kernelH ? inShape.h - win.firstY : p.kernelH;
    win.kxBegin = win.firstX < 0 ? -win.firstX : 0;
    win.kxEnd = inShape.w - win.firstX < p.kernelW ? inShape.w - win.firstX : p.kernelW;
    return win;
}

template <int Registers>
void filterChannelBlock(const WindowParams& p, const ClippedWindow& win, int32_t inW, int32_t channels,
                        const float* input, const float* weights, const float* bias, int32_t ch, float* y) {
    __m128 acc[Registers];
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) acc[r] = _mm_loadu_ps(bias + ch + 4 * r);
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        const float* xRow = input + static_cast<int64_t>(win.firstY + ky) * inW * channels + ch;
        const float* wRow = weights + ky * p.kernelW * channels + ch;
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            const float* x = xRow + static_cast<int64_t>(win.firstX + kx) * channels;
            const float* w = wRow + kx * channels;
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < Registers; ++r) {
                acc[r] = _mm_add_ps(acc[r], _mm_mul_ps(_mm_loadu_ps(x + 4 * r), _mm_loadu_ps(w + 4 * r)));
            }
        }
    }
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) {
        _mm_storeu_ps(y + ch + 4 * r, applyActivationSse(acc[r], p.activation));
    }
}

float filterOneChannel(const WindowParams& p, const ClippedWindow& win, int32_t inW, int32_t channels,
                       const float* input, const float* weights, const float* bias, int32_t ch) {
    float acc = bias[ch];
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            const int64_t inPixel = static_cast<int64_t>(win.firstY + ky) * inW + win.firstX + kx;
            acc += input[inPixel * channels + ch] * weights[(ky * p.kernelW + kx) * channels + ch];
        }
    }
    return applyActivation(acc, p.activation);
}

}  // namespace

void f32_dwconv2d__sse_u8(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape,
                          float* output) {
    const int32_t channels = outShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const ClippedWindow win = clipWindow(p, inShape, oy, ox);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            int32_t ch = 0;
            for (; ch + 8 <= channels; ch += 8) {
                filterChannelBlock<2>(p, win, inShape.w, channels, input, weights, bias, ch, y);
            }
            for (; ch + 4 <= channels; ch += 4) {
                filterChannelBlock<1>(p, win, inShape.w, channels, input, weights, bias, ch, y);
            }
            for (; ch < channels; ++ch) {
                y[ch] = filterOneChannel(p, win, inShape.w, channels, input, weights, bias, ch);
            }
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
