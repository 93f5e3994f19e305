// HardSwish on AVX2, four registers per step, masked last register; the
// same additions, clamps and two roundings as hardSwish().
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_hardswish__avx2_u4(int64_t count, const float* input, float* output) {
    mapWide<Avx2Vector>(count, input, output, hardSwishWide<Avx2Vector>);
}

}  // namespace nn
