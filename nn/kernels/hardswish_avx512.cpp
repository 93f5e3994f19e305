// HardSwish on AVX-512, four registers per step, masked last register; the
// same additions, clamps and two roundings as hardSwish().
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_hardswish__avx512_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx512Vector>(count, input, output, hardSwishWide<Avx512Vector>);
}

}  // namespace nn
