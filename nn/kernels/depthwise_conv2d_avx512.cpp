// DepthwiseConv2D on AVX-512: groups of 4 output pixels by 2 registers of channels.
#include "nn/kernels/depthwise_conv2d_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_dwconv2d__avx512_4x32(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape, float* output) {
    depthwiseWide<Avx512Vector, 4, 2>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn
