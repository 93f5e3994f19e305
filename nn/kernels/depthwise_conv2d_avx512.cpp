// DepthwiseConv2D on AVX-512: groups of 4 output pixels by 2 registers of
// channels. Layers of at most 16 channels (most of the person networks'
// large ones) would give such a group only four accumulators, four
// dependent addition chains; the channel-sized form takes 8 pixels there.
#include "nn/kernels/depthwise_conv2d_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_dwconv2d__avx512_4x32(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape, float* output) {
    depthwiseWide<Avx512Vector, 4, 2>(p, inShape, input, weights, bias, outShape, output);
}

// 8x16 up to 16 channels, 6x32 up to 32, else 4x32.
void f32_dwconv2d__avx512_by_width(const WindowParams& p, const TensorShape& inShape, const float* input,
                                   const float* weights, const float* bias, const TensorShape& outShape,
                                   float* output) {
    if (outShape.c <= 16) {
        depthwiseWide<Avx512Vector, 8, 1>(p, inShape, input, weights, bias, outShape, output);
    } else if (outShape.c <= 32) {
        depthwiseWide<Avx512Vector, 6, 2>(p, inShape, input, weights, bias, outShape, output);
    } else {
        depthwiseWide<Avx512Vector, 4, 2>(p, inShape, input, weights, bias, outShape, output);
    }
}

}  // namespace nn
