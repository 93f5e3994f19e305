// DepthwiseConv2D on SSE2: channels in blocks of eight, then four, then one,
// each block's accumulators kept in registers over the whole window. Every
// lane starts at its bias and adds its inside taps in the reference order,
// each product rounded before the addition, so the results equal
// f32_dwconv2d__scalar bit for bit.
//
// f32_dwconv2d__sse_2x8 also takes two neighbouring output pixels at once
// where neither window is cut by the left or right edge, so each weight load
// serves both; elsewhere it filters pixel by pixel like f32_dwconv2d__sse_u8.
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

// Two horizontally adjacent output pixels whose windows lie wholly inside
// the input share every weight load; channels [ch, ch + 4 * Registers).
template <int Registers>
void filterPixelPairBlock(const WindowParams& p, const ClippedWindow& left, const TensorShape& layer,
                          const float* input, const float* weights, const float* bias, int32_t ch, float* yLeft,
                          float* yRight) {
    __m128 accLeft[Registers];
    __m128 accRight[Registers];
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) {
        accLeft[r] = _mm_loadu_ps(bias + ch + 4 * r);
        accRight[r] = accLeft[r];
    }
    const int64_t rightOffset = static_cast<int64_t>(p.strideX) * layer.c;
    for (int32_t ky = left.kyBegin; ky < left.kyEnd; ++ky) {
        for (int32_t kx = 0; kx < p.kernelW; ++kx) {
            const float* x = windowTap(input, layer, left, ky, kx) + ch;
            const float* w = weights + (ky * p.kernelW + kx) * layer.c + ch;
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < Registers; ++r) {
                const __m128 weight = _mm_loadu_ps(w + 4 * r);
                accLeft[r] = _mm_add_ps(accLeft[r], _mm_mul_ps(_mm_loadu_ps(x + 4 * r), weight));
                accRight[r] = _mm_add_ps(accRight[r], _mm_mul_ps(_mm_loadu_ps(x + rightOffset + 4 * r), weight));
            }
        }
    }
    NN_UNROLL_REGISTER_BLOCK
    for (int r = 0; r < Registers; ++r) {
        _mm_storeu_ps(yLeft + ch + 4 * r, applyActivationSse(accLeft[r], p.activation));
        _mm_storeu_ps(yRight + ch + 4 * r, applyActivationSse(accRight[r], p.activation));
    }
}

void filterPixel(const WindowParams& p, const ClippedWindow& win, const TensorShape& layer, const float* input,
                 const float* weights, const float* bias, float* y) {
    int32_t ch = 0;
    for (; ch + 8 <= layer.c; ch += 8) filterChannelBlock<2>(p, win, layer, input, weights, bias, ch, y);
    for (; ch + 4 <= layer.c; ch += 4) filterChannelBlock<1>(p, win, layer, input, weights, bias, ch, y);
    for (; ch < layer.c; ++ch) y[ch] = filterOneChannel(p, win, layer, input, weights, bias, ch);
}

bool spansAllColumns(const WindowParams& p, const ClippedWindow& win) {
    return win.kxBegin == 0 && win.kxEnd == p.kernelW;
}

}  // namespace

void f32_dwconv2d__sse_u8(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape,
                          float* output) {
    const int32_t channels = outShape.c;
    const TensorShape layer = {inShape.n, inShape.h, inShape.w, channels};
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            filterPixel(p, clipWindow(p, inShape, oy, ox), layer, input, weights, bias, y);
        }
    }
}

void f32_dwconv2d__sse_2x8(const WindowParams& p, const TensorShape& inShape, const float* input,
                           const float* weights, const float* bias, const TensorShape& outShape,
                           float* output) {
    const int32_t channels = outShape.c;
    const TensorShape layer = {inShape.n, inShape.h, inShape.w, channels};
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        int32_t ox = 0;
        while (ox < outShape.w) {
            const ClippedWindow left = clipWindow(p, inShape, oy, ox);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            const bool hasRight = ox + 1 < outShape.w;
            const ClippedWindow right = hasRight ? clipWindow(p, inShape, oy, ox + 1) : left;
            if (!hasRight || !spansAllColumns(p, left) || !spansAllColumns(p, right)) {
                filterPixel(p, left, layer, input, weights, bias, y);
                ox += 1;
                continue;
            }
            float* yRight = y + channels;
            int32_t ch = 0;
            for (; ch + 8 <= channels; ch += 8) {
                filterPixelPairBlock<2>(p, left, layer, input, weights, bias, ch, y, yRight);
            }
            for (; ch + 4 <= channels; ch += 4) {
                filterPixelPairBlock<1>(p, left, layer, input, weights, bias, ch, y, yRight);
            }
            for (; ch < channels; ++ch) {
                y[ch] = filterOneChannel(p, left, layer, input, weights, bias, ch);
                yRight[ch] = filterOneChannel(p, right, layer, input, weights, bias, ch);
            }
            ox += 2;
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
