// MaxPool2D on SSE2: channels four at a time, scalar tail. MAXPS(v, m)
// returns its second operand m when v is NaN or equal to m, which is exactly
// the reference's "m := v only when v > m", so -0 against +0 and NaN inputs
// come out the same.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/kernels.h"

namespace nn {
namespace {

struct PoolWindow {
    int32_t firstY, firstX;
    int32_t kyBegin, kyEnd;
    int32_t kxBegin, kxEnd;
};

// The taps of output pixel (oy, ox) that lie inside the input.
PoolWindow insideWindow(const WindowParams& p, const TensorShape& inShape, int32_t oy, int32_t ox) {
    PoolWindow win;
    win.firstY = oy * p.strideY - p.padTop;
    win.firstX = ox * p.strideX - p.padLeft;
    win.kyBegin = win.firstY < 0 ? -win.firstY : 0;
    win.kyEnd = inShape.h - win.firstY < p.kernelH ? inShape.h - win.firstY : p.kernelH;
    win.kxBegin = win.firstX < 0 ? -win.firstX : 0;
    win.kxEnd = inShape.w - win.firstX < p.kernelW ? inShape.w - win.firstX : p.kernelW;
    return win;
}

const float* tapPixel(const float* input, const TensorShape& inShape, const PoolWindow& win, int32_t ky, int32_t kx) {
    return input + (static_cast<int64_t>(win.firstY + ky) * inShape.w + (win.firstX + kx)) * inShape.c;
}

}  // namespace

void f32_maxpool2d__sse_u4(const WindowParams& p, const TensorShape& inShape, const float* input,
                           const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const PoolWindow win = insideWindow(p, inShape, oy, ox);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            int32_t ch = 0;
            for (; ch + 4 <= channels; ch += 4) {
                __m128 largest = _mm_set1_ps(-1.0e30f);
                for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
                    for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
                        largest = _mm_max_ps(_mm_loadu_ps(tapPixel(input, inShape, win, ky, kx) + ch), largest);
                    }
                }
                _mm_storeu_ps(y + ch, applyActivationSse(largest, p.activation));
            }
            for (; ch < channels; ++ch) {
                float largest = -1.0e30f;
                for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
                    for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
                        const float v = tapPixel(input, inShape, win, ky, kx)[ch];
                        if (v > largest) largest = v;
                    }
                }
                y[ch] = applyActivation(largest, p.activation);
            }
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
