// HardSwish on SSE2, eight then four elements per step, scalar tail. The
// clamp takes MAXPS(0, r) then MINPS(6, .) so that -0 and NaN pass through as
// in the scalar clamp; the two roundings (x * r, then * 1/6) are the same.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/hardswish.h"
#include "nn/kernels/kernels.h"

namespace nn {
namespace {

inline __m128 hardSwishSse(__m128 x) {
    const __m128 r = _mm_add_ps(x, _mm_set1_ps(3.0f));
    const __m128 clamped = _mm_min_ps(_mm_set1_ps(6.0f), _mm_max_ps(_mm_setzero_ps(), r));
    return _mm_mul_ps(_mm_mul_ps(x, clamped), _mm_set1_ps(kOneSixth));
}

}  // namespace

void f32_hardswish__sse_u8(int64_t count, const float* input, float* output) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(output + i, hardSwishSse(_mm_loadu_ps(input + i)));
        _mm_storeu_ps(output + i + 4, hardSwishSse(_mm_loadu_ps(input + i + 4)));
    }
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(output + i, hardSwishSse(_mm_loadu_ps(input + i)));
    for (; i < count; ++i) output[i] = hardSwish(input[i]);
}

}  // namespace nn

#endif  // __SSE2__
