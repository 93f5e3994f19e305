// HardSwish on SSE2, eight then four elements per step, scalar tail. The
// clamp takes MAXPS(0, r) then MINPS(6, .) so that -0 and NaN pass through as
// in the scalar clamp; the two roundings (x * r, then * 1/6) are the same.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation_sse.h"
#include "nn/kernels/hardswish.h"
#include "nn/kernels/kernels.h"

namespace nn {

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
