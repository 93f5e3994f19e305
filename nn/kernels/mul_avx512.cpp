// Mul on AVX-512, four registers per step, masked last register.
#include "nn/kernels/elementwise_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_mul__avx512_u4(const BinaryParams& p, const float* a, const float* b, float* output) {
    combineWide<Avx512Vector>(p, a, b, output,
                              [](Avx512Vector::Vec x, Avx512Vector::Vec z) { return Avx512Vector::mul(x, z); });
}

}  // namespace nn
