// Conv2D on AVX-512: groups of 4 output pixels by 4 registers of output channels.
#include "nn/kernels/conv2d_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_conv2d__avx512_4x64(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape, float* output) {
    convolveWide<Avx512Vector, 4, 4>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn
