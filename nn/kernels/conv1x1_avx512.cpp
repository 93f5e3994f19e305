// Pointwise Conv2D on AVX-512: six pixels by 64 output channels per block,
// 24 accumulators of the 32 registers, leaving room for the four weight
// registers and the broadcast input value.
#include "nn/kernels/conv1x1_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_conv1x1__avx512_6x64(const WindowParams& p, const TensorShape& inShape, const float* input,
                              const float* weights, const float* bias, const TensorShape& outShape,
                              float* output) {
    pointwiseWide<Avx512Vector, 6, 4>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn
