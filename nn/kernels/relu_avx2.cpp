// Relu and Relu6 on AVX2, four registers per step, masked last register.
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_relu__avx2_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx2Vector>(count, input, output, reluWide<Avx2Vector>);
}

void f32_relu6__avx2_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx2Vector>(count, input, output, relu6Wide<Avx2Vector>);
}

}  // namespace nn
