// Mul on AVX2, four registers per step, masked last register.
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_mul__avx2_u4(const BinaryParams& p, const float* a, const float* b, float* output) {
    combineWide<Avx2Vector>(p, a, b, output,
                            [](Avx2Vector::Vec x, Avx2Vector::Vec z) { return Avx2Vector::mul(x, z); });
}

}  // namespace nn
