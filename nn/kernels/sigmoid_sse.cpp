// Sigmoid on SSE2: the C library's expf stays one call per element where
// it decides the result, but the rest, 1 / (e + 1), runs four at a time
// over each chunk of exponentials, which gives the same bits: both the
// addition and the division are single IEEE operations either way.
//
// Where the result does not depend on expf, it is not called: a confident
// mask's logits are mostly far from zero, and there expf would only compute
// a value the rounding then discards (and the C library's underflow and
// overflow paths are its slowest). From x = 17 on, e^-x < 4.2e-8 is below
// half an ulp of 1 (2^-24 = 6.0e-8) by far more than expf's error, so
// e + 1 rounds to 1 exactly as it would with e = 0; from x = -89 down,
// e^89 > 4.4e38 lies beyond the largest float, expf gives +inf, and
// 1 / (inf + 1) is +0 exactly as with e = inf.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cmath>
#include <limits>

#include "nn/kernels/kernels.h"

namespace nn {

namespace {

constexpr float kSaturatesHigh = 17.0f;
constexpr float kSaturatesLow = -89.0f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace

void f32_sigmoid__sse_u4(int64_t count, const float* input, float* output) {
    constexpr int64_t kChunk = 64;
    float e[kChunk];
    const __m128 one = _mm_set1_ps(1.0f);
    for (int64_t start = 0; start < count; start += kChunk) {
        const int64_t n = count - start < kChunk ? count - start : kChunk;
        for (int64_t i = 0; i < n; ++i) {
            const float x = input[start + i];
            e[i] = x >= kSaturatesHigh ? 0.0f : x <= kSaturatesLow ? kInfinity : std::exp(-x);
        }
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_ps(output + start + i, _mm_div_ps(one, _mm_add_ps(_mm_loadu_ps(e + i), one)));
        }
        for (; i < n; ++i) output[start + i] = 1.0f / (e[i] + 1.0f);
    }
}

}  // namespace nn

#endif  // __SSE2__
