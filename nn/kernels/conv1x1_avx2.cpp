// Pointwise Conv2D on AVX2: five pixels by 16 output channels per block, ten
// accumulators of the 16 registers beside two weight registers, the
// broadcast input value and a product. Layers of 17 to 24 output channels
// (the person networks have several) would fill the second register of
// each block only half, and a third, masked one after it: there, three
// pixels by three registers do the same work with nine accumulators, about
// an eighth faster over those layers. Taller blocks for the narrower
// layers (12x8, 6x16, 8x8) measured no faster than 5x16.
#include "nn/kernels/conv1x1_wide.h"
#include "nn/kernels/vector_avx2.h"

namespace nn {

void f32_conv1x1__avx2_5x16(const WindowParams& p, const TensorShape& inShape, const float* input,
                            const float* weights, const float* bias, const TensorShape& outShape,
                            float* output) {
    pointwiseWide<Avx2Vector, 5, 2>(p, inShape, input, weights, bias, outShape, output);
}

// 3x24 from 17 to 24 output channels, else 5x16.
void f32_conv1x1__avx2_by_width(const WindowParams& p, const TensorShape& inShape, const float* input,
                                const float* weights, const float* bias, const TensorShape& outShape,
                                float* output) {
    if (outShape.c > 16 && outShape.c <= 24) {
        pointwiseWide<Avx2Vector, 3, 3>(p, inShape, input, weights, bias, outShape, output);
    } else {
        pointwiseWide<Avx2Vector, 5, 2>(p, inShape, input, weights, bias, outShape, output);
    }
}

}  // namespace nn
