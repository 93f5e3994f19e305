// Relu and Relu6 on SSE2, eight then four elements per step, scalar tail;
// the register forms in activation_sse.h give the scalar results for -0 and
// NaN as well.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/kernels.h"

namespace nn {
namespace {

template <__m128 (*VectorOp)(__m128), float (*ScalarOp)(float)>
void mapElementsU8(int64_t count, const float* input, float* output) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(output + i, VectorOp(_mm_loadu_ps(input + i)));
        _mm_storeu_ps(output + i + 4, VectorOp(_mm_loadu_ps(input + i + 4)));
    }
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(output + i, VectorOp(_mm_loadu_ps(input + i)));
    for (; i < count; ++i) output[i] = ScalarOp(input[i]);
}

}  // namespace

void f32_relu__sse_u8(int64_t count, const float* input, float* output) {
    mapElementsU8<reluSse, relu>(count, input, output);
}

void f32_relu6__sse_u8(int64_t count, const float* input, float* output) {
    mapElementsU8<relu6Sse, relu6>(count, input, output);
}

}  // namespace nn

#endif  // __SSE2__
