// GlobalAveragePool on AVX2: up to four registers of channels per pass over
// the pixels.
#include "nn/kernels/global_average_pool_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_global_avgpool__avx2_u4(const TensorShape& inShape, const float* input, float* output) {
    globalAveragePoolWide<Avx2Vector>(inShape, input, output);
}

}  // namespace nn
