// DepthwiseConv2D on SSE2: channels in blocks of eight, then four, then one,
// each block's accumulators kept in registers over the whole window. Every
// lane starts at its bias and adds its inside taps in the reference order,
// each product rounded before the addition, so the results equal
// f32_dwconv2d__scalar bit for bit.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/register_block.h"

namespace nn {
namespace {

// `layer` is the input's shape with the channel count that all the depthwise
// kernels use for both tensors, the output's.
template <int Registers>
void filterChannelBlock(const WindowParams& p, const ClippedWindow& win, const TensorShape& layer,
                        const float* input, const float* weights, const float* bias, int32_t ch, float* y) {
    __m128 acc[Registers];
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) acc[r] = _mm_loadu_ps(bias + ch + 4 * r);
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            const float* x = windowTap(input, layer, win, ky, kx) + ch;
            const float* w = weights + (ky * p.kernelW + kx) * layer.c + ch;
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

float filterOneChannel(const WindowParams& p, const ClippedWindow& win, const TensorShape& layer,
                       const float* input, const float* weights, const float* bias, int32_t ch) {
    float acc = bias[ch];
    for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
        for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
            acc += windowTap(input, layer, win, ky, kx)[ch] * weights[(ky * p.kernelW + kx) * layer.c + ch];
        }
    }
    return applyActivation(acc, p.activation);
}

}  // namespace

void f32_dwconv2d__sse_u8(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape,
                          float* output) {
    const int32_t channels = outShape.c;
    const TensorShape layer = {inShape.n, inShape.h, inShape.w, channels};
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const ClippedWindow win = clipWindow(p, inShape, oy, ox);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            int32_t ch = 0;
            for (; ch + 8 <= channels; ch += 8) {
                filterChannelBlock<2>(p, win, layer, input, weights, bias, ch, y);
            }
            for (; ch + 4 <= channels; ch += 4) {
                filterChannelBlock<1>(p, win, layer, input, weights, bias, ch, y);
            }
            for (; ch < channels; ++ch) {
                y[ch] = filterOneChannel(p, win, layer, input, weights, bias, ch);
            }
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
