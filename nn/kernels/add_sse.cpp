// Add on SSE2, four elements per step with a scalar tail.
#if defined(__SSE2__)

#include "nn/kernels/binary.h"

namespace nn {

void f32_add__sse_u4(const BinaryParams& p, const float* a, const float* b, float* output) {
    combineElementsSse(
        p, a, b, output, [](__m128 x, __m128 z) { return _mm_add_ps(x, z); },
        [](float x, float z) { return x + z; });
}

}  // namespace nn

#endif  // __SSE2__
