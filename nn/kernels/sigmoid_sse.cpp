// Sigmoid on SSE2: the C library's expf stays one call per element (it is
// part of the result), but the rest, 1 / (e + 1), runs four at a time over
// each chunk of exponentials, which gives the same bits: both the addition
// and the division are single IEEE operations either way.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cmath>

#include "nn/kernels/kernels.h"

namespace nn {

void f32_sigmoid__sse_u4(int64_t count, const float* input, float* output) {
    constexpr int64_t kChunk = 64;
    float e[kChunk];
    const __m128 one = _mm_set1_ps(1.0f);
    for (int64_t start = 0; start < count; start += kChunk) {
        const int64_t n = count - start < kChunk ? count - start : kChunk;
        for (int64_t i = 0; i < n; ++i) e[i] = std::exp(-input[start + i]);
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_ps(output + start + i, _mm_div_ps(one, _mm_add_ps(_mm_loadu_ps(e + i), one)));
        }
        for (; i < n; ++i) output[start + i] = 1.0f / (e[i] + 1.0f);
    }
}

}  // namespace nn

#endif  // __SSE2__
