// Pointwise Conv2D on AVX2: five pixels by 16 output channels per block, ten
// accumulators of the 16 registers beside two weight registers, the
// broadcast input value and a product.
#include "nn/kernels/conv1x1_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_conv1x1__avx2_5x16(const WindowParams& p, const TensorShape& inShape, const float* input,
                            const float* weights, const float* bias, const TensorShape& outShape,
                            float* output) {
    pointwiseWide<Avx2Vector, 5, 2>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn
