// SSE2 forms of the activations in activation.h, with the same results for
// every input including -0 and NaN. MAXPS and MINPS return their second
// operand when either is NaN or both compare equal, which decides the
// operand order below.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

#include "nn/kernels/hardswish.h"
#include "nn/model.h"

namespace nn {

// max(x, +0): NaN and -0 give the second operand, +0, as `x > 0 ? x : 0` does.
inline __m128 reluSse(__m128 x) { return _mm_max_ps(x, _mm_setzero_ps()); }

// max(0, x) then min(6, .): NaN and -0 give x back, as the scalar clamp does.
inline __m128 relu6Sse(__m128 x) {
    return _mm_min_ps(_mm_set1_ps(6.0f), _mm_max_ps(_mm_setzero_ps(), x));
}

// hardSwish (hardswish.h): the clamp as relu6Sse, so -0 and NaN pass
// through, and the same two roundings, x * r and then * 1/6.
inline __m128 hardSwishSse(__m128 x) {
    const __m128 clamped = relu6Sse(_mm_add_ps(x, _mm_set1_ps(3.0f)));
    return _mm_mul_ps(_mm_mul_ps(x, clamped), _mm_set1_ps(kOneSixth));
}

inline __m128 applyActivationSse(__m128 y, int32_t activation) {
    if (activation == kActRelu) return reluSse(y);
    if (activation == kActRelu6) return relu6Sse(y);
    if (activation == kActHardSwish) return hardSwishSse(y);
    return y;
}

// addResidual (activation.h) on four lanes.
inline __m128 addResidualSse(__m128 v, __m128 addend, bool addendFirst, int32_t activation) {
    return applyActivationSse(addendFirst ? _mm_add_ps(addend, v) : _mm_add_ps(v, addend), activation);
}

}  // namespace nn

#endif  // __SSE2__
