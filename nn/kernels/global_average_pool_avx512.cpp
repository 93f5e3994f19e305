// GlobalAveragePool on AVX-512: up to four registers of channels per pass over
// the pixels.
#include "nn/kernels/global_average_pool_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_global_avgpool__avx512_u4(const TensorShape& inShape, const float* input, float* output) {
    globalAveragePoolWide<Avx512Vector>(inShape, input, output);
}

}  // namespace nn
