// MaxPool2D on SSE2: channels four at a time, scalar tail. MAXPS(v, m)
// returns its second operand m when v is NaN or equal to m, which is exactly
// the reference's "m := v only when v > m", so -0 against +0 and NaN inputs
// come out the same.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_maxpool2d__sse_u4(const WindowParams& p, const TensorShape& inShape, const float* input,
                           const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const ClippedWindow win = clipWindow(p, inShape, oy, ox);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            int32_t ch = 0;
            for (; ch + 4 <= channels; ch += 4) {
                __m128 largest = _mm_set1_ps(-1.0e30f);
                for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
                    for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
                        largest = _mm_max_ps(_mm_loadu_ps(windowTap(input, inShape, win, ky, kx) + ch), largest);
                    }
                }
                _mm_storeu_ps(y + ch, applyActivationSse(largest, p.activation));
            }
            for (; ch < channels; ++ch) {
                float largest = -1.0e30f;
                for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
                    for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
                        const float v = windowTap(input, inShape, win, ky, kx)[ch];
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
