// Relu and Relu6 on AVX-512, four registers per step, masked last register.
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_relu__avx512_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx512Vector>(count, input, output, reluWide<Avx512Vector>);
}

void f32_relu6__avx512_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx512Vector>(count, input, output, relu6Wide<Avx512Vector>);
}

}  // namespace nn
