// TransposeConv2D on SSE2, four input pixels of a row per step. Each lane
// holds one pixel's dot product for one (output channel, tap) pair, built
// over the input channels in ascending order from zero exactly as in the
// reference; the input channels are brought into lanes by 4x4 transposes.
// The finished dot products are then added into the output pixel by pixel in
// the reference order (input pixels row-major, then ky, kx, o), which keeps
// overlapping taps (kernel larger than stride) bit-identical too.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

// (output channel, ky, kx) pairs whose dot products one step keeps on the
// stack; larger kernels run the plain version.
constexpr int32_t kMaxPairs = 64;

struct Scatter {
    const WindowParams& p;
    const TensorShape& inShape;
    const TensorShape& outShape;
};

// Adds pixel (iy, ix)'s dot products, dots[pair * stride], into the output.
void scatterPixel(const Scatter& s, int32_t iy, int32_t ix, const float* dots, int32_t stride, float* output) {
    const int32_t outC = s.outShape.c;
    for (int32_t ky = 0; ky < s.p.kernelH; ++ky) {
        const int32_t outY = iy * s.p.strideY - s.p.padTop + ky;
        if (outY < 0 || outY >= s.outShape.h) continue;
        for (int32_t kx = 0; kx < s.p.kernelW; ++kx) {
            const int32_t outX = ix * s.p.strideX - s.p.padLeft + kx;
            if (outX < 0 || outX >= s.outShape.w) continue;
            float* y = output + (static_cast<int64_t>(outY) * s.outShape.w + outX) * outC;
            for (int32_t o = 0; o < outC; ++o) {
                y[o] += dots[((o * s.p.kernelH + ky) * s.p.kernelW + kx) * stride];
            }
        }
    }
}

// Dot products of four consecutive pixels starting at x with every weight
// row; pair t = (o * kh + ky) * kw + kx is weight row t of [outC][kh][kw][inC].
void dotFourPixels(const float* x, int32_t inC, const float* weights, int32_t pairs, float dots[][4]) {
    __m128 acc[kMaxPairs];
    for (int32_t t = 0; t < pairs; ++t) acc[t] = _mm_setzero_ps();
    int32_t ci = 0;
    for (; ci + 4 <= inC; ci += 4) {
        __m128 c0 = _mm_loadu_ps(x + ci);
        __m128 c1 = _mm_loadu_ps(x + inC + ci);
        __m128 c2 = _mm_loadu_ps(x + 2 * inC + ci);
        __m128 c3 = _mm_loadu_ps(x + 3 * inC + ci);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c_k: channel ci + k of the four pixels
        for (int32_t t = 0; t < pairs; ++t) {
            const float* w = weights + static_cast<int64_t>(t) * inC + ci;
            __m128 a = acc[t];
            a = _mm_add_ps(a, _mm_mul_ps(c0, _mm_set1_ps(w[0])));
            a = _mm_add_ps(a, _mm_mul_ps(c1, _mm_set1_ps(w[1])));
            a = _mm_add_ps(a, _mm_mul_ps(c2, _mm_set1_ps(w[2])));
            a = _mm_add_ps(a, _mm_mul_ps(c3, _mm_set1_ps(w[3])));
            acc[t] = a;
        }
    }
    for (; ci < inC; ++ci) {
        const __m128 c = _mm_set_ps(x[3 * inC + ci], x[2 * inC + ci], x[inC + ci], x[ci]);
        for (int32_t t = 0; t < pairs; ++t) {
            acc[t] = _mm_add_ps(acc[t], _mm_mul_ps(c, _mm_set1_ps(weights[static_cast<int64_t>(t) * inC + ci])));
        }
    }
    for (int32_t t = 0; t < pairs; ++t) _mm_storeu_ps(dots[t], acc[t]);
}

// One pixel the plain way, for the row's last width % 4 pixels.
void dotOnePixel(const float* x, int32_t inC, const float* weights, int32_t pairs, float* dots) {
    for (int32_t t = 0; t < pairs; ++t) {
        const float* w = weights + static_cast<int64_t>(t) * inC;
        float dot = 0.0f;
        for (int32_t ci = 0; ci < inC; ++ci) dot += x[ci] * w[ci];
        dots[t] = dot;
    }
}

}  // namespace

void f32_transpose_conv2d__sse_u4(const WindowParams& p, const TensorShape& inShape, const float* input,
                                  const float* weights, const float* bias, const TensorShape& outShape,
                                  float* output) {
    const int64_t pairs = static_cast<int64_t>(p.kernelH) * p.kernelW * outShape.c;
    if (pairs > kMaxPairs) {
        f32_transpose_conv2d__scalar(p, inShape, input, weights, bias, outShape, output);
        return;
    }
    const int32_t pairCount = static_cast<int32_t>(pairs);
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    const int64_t outPixels = static_cast<int64_t>(outShape.h) * outShape.w;
    for (int64_t pixel = 0; pixel < outPixels; ++pixel) {
        for (int32_t o = 0; o < outC; ++o) output[pixel * outC + o] = bias[o];
    }
    const Scatter scatter{p, inShape, outShape};
    float dots[kMaxPairs][4];
    for (int32_t iy = 0; iy < inShape.h; ++iy) {
        const float* row = input + static_cast<int64_t>(iy) * inShape.w * inC;
        int32_t ix = 0;
        for (; ix + 4 <= inShape.w; ix += 4) {
            dotFourPixels(row + static_cast<int64_t>(ix) * inC, inC, weights, pairCount, dots);
            for (int32_t lane = 0; lane < 4; ++lane) scatterPixel(scatter, iy, ix + lane, &dots[0][lane], 4, output);
        }
        for (; ix < inShape.w; ++ix) {
            dotOnePixel(row + static_cast<int64_t>(ix) * inC, inC, weights, pairCount, &dots[0][0]);
            scatterPixel(scatter, iy, ix, &dots[0][0], 1, output);
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
