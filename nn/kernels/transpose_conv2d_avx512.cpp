// TransposeConv2D on AVX-512, sixteen input pixels of a row per step. Each
// lane holds one pixel's dot product for one (output channel, tap) pair,
// built over the input channels in ascending order from zero exactly as in
// the reference; a gather brings channel ci of the sixteen pixels into one
// register, and the row's last pixels go through a masked gather. The
// finished dot products are then added into the output pixel by pixel in
// the reference order (input pixels row-major, then ky, kx, o), which keeps
// overlapping taps (kernel larger than stride) bit-identical too; where the
// taps of one row cannot overlap they go pair by pair (scatterRowPairs).
#include <immintrin.h>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

// (output channel, ky, kx) pairs whose dot products one step keeps; larger
// kernels run the plain version.
constexpr int32_t kMaxPairs = 64;
constexpr int32_t kLanes = 16;

// Adds pixel (iy, ix)'s dot products, dots[pair][lane], into the output.
void scatterPixel(const WindowParams& p, const TensorShape& outShape, int32_t iy, int32_t ix,
                  const float (*dots)[kLanes], int32_t lane, float* output) {
    const int32_t outC = outShape.c;
    for (int32_t ky = 0; ky < p.kernelH; ++ky) {
        const int32_t outY = iy * p.strideY - p.padTop + ky;
        if (outY < 0 || outY >= outShape.h) continue;
        for (int32_t kx = 0; kx < p.kernelW; ++kx) {
            const int32_t outX = ix * p.strideX - p.padLeft + kx;
            if (outX < 0 || outX >= outShape.w) continue;
            float* y = output + (static_cast<int64_t>(outY) * outShape.w + outX) * outC;
            for (int32_t o = 0; o < outC; ++o) y[o] += dots[(o * p.kernelH + ky) * p.kernelW + kx][lane];
        }
    }
}

// Dot products of the `count` (1..16) consecutive pixels starting at x with
// every weight row; pair t = (o * kh + ky) * kw + kx is weight row t of
// [outC][kh][kw][inC]. Lanes past `count` are neither read nor used. The
// pairs go four at a time, whose accumulators stay in registers (a
// run-time-sized array of them was zeroed through memset on every call).
void dotPixels(const float* x, int32_t count, int32_t inC, const float* weights, int32_t pairs,
               float dots[][kLanes]) {
    const __mmask16 lanes = static_cast<__mmask16>((1u << count) - 1u);
    const __m512i pixelOffsets = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(inC));
    int32_t t = 0;
    for (; t + 4 <= pairs; t += 4) {
        const float* w = weights + static_cast<int64_t>(t) * inC;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
        __m512 acc2 = _mm512_setzero_ps(), acc3 = _mm512_setzero_ps();
        for (int32_t ci = 0; ci < inC; ++ci) {
            const __m512 c = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, pixelOffsets, x + ci, 4);
            acc0 = _mm512_add_ps(acc0, _mm512_mul_ps(c, _mm512_set1_ps(w[ci])));
            acc1 = _mm512_add_ps(acc1, _mm512_mul_ps(c, _mm512_set1_ps(w[inC + ci])));
            acc2 = _mm512_add_ps(acc2, _mm512_mul_ps(c, _mm512_set1_ps(w[2 * inC + ci])));
            acc3 = _mm512_add_ps(acc3, _mm512_mul_ps(c, _mm512_set1_ps(w[3 * inC + ci])));
        }
        _mm512_store_ps(dots[t], acc0);
        _mm512_store_ps(dots[t + 1], acc1);
        _mm512_store_ps(dots[t + 2], acc2);
        _mm512_store_ps(dots[t + 3], acc3);
    }
    for (; t < pairs; ++t) {
        const float* w = weights + static_cast<int64_t>(t) * inC;
        __m512 acc = _mm512_setzero_ps();
        for (int32_t ci = 0; ci < inC; ++ci) {
            const __m512 c = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, pixelOffsets, x + ci, 4);
            acc = _mm512_add_ps(acc, _mm512_mul_ps(c, _mm512_set1_ps(w[ci])));
        }
        _mm512_store_ps(dots[t], acc);
    }
}

// Adds the dot products of `count` pixels of input row iy starting at ix,
// pair by pair. Only for kernelW <= strideX: then no two (pixel, tap) of one
// input row reach the same output element, so every element receives at
// most one addition per input row, and the rows still go in order; the sums
// are those of the pixel-by-pixel order.
void scatterRowPairs(const WindowParams& p, const TensorShape& outShape, int32_t iy, int32_t ix, int32_t count,
                     const float (*dots)[kLanes], float* output) {
    const int32_t outC = outShape.c;
    const int64_t laneStep = static_cast<int64_t>(p.strideX) * outC;
    for (int32_t o = 0; o < outC; ++o) {
        for (int32_t ky = 0; ky < p.kernelH; ++ky) {
            const int32_t outY = iy * p.strideY - p.padTop + ky;
            if (outY < 0 || outY >= outShape.h) continue;
            for (int32_t kx = 0; kx < p.kernelW; ++kx) {
                const float* d = dots[(o * p.kernelH + ky) * p.kernelW + kx];
                // Lanes whose column lies inside the output: [first, last).
                const int32_t firstX = ix * p.strideX - p.padLeft + kx;
                int32_t first = 0;
                while (first < count && firstX + first * p.strideX < 0) ++first;
                int32_t last = count;
                while (last > first && firstX + (last - 1) * p.strideX >= outShape.w) --last;
                if (first >= last) continue;
                float* y = output + (static_cast<int64_t>(outY) * outShape.w + firstX + first * p.strideX) * outC + o;
                for (int32_t lane = first; lane < last; ++lane) y[(lane - first) * laneStep] += d[lane];
            }
        }
    }
}

}  // namespace

void f32_transpose_conv2d__avx512_u16(const WindowParams& p, const TensorShape& inShape, const float* input,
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
    alignas(64) float dots[kMaxPairs][kLanes];
    const bool rowsNeverOverlap = p.kernelW <= p.strideX;
    for (int32_t iy = 0; iy < inShape.h; ++iy) {
        const float* row = input + static_cast<int64_t>(iy) * inShape.w * inC;
        for (int32_t ix = 0; ix < inShape.w; ix += kLanes) {
            const int32_t count = inShape.w - ix < kLanes ? inShape.w - ix : kLanes;
            dotPixels(row + static_cast<int64_t>(ix) * inC, count, inC, weights, pairCount, dots);
            if (rowsNeverOverlap) {
                scatterRowPairs(p, outShape, iy, ix, count, dots, output);
            } else {
                for (int32_t lane = 0; lane < count; ++lane) scatterPixel(p, outShape, iy, ix + lane, dots, lane, output);
            }
        }
    }
}

}  // namespace nn
