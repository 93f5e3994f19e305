// Conv2D on AVX-512: groups of 4 output pixels by 4 registers of output
// channels. With few output channels (the person networks' stem has 16) the
// 4x64 group runs one masked-down register per pixel, four dependent
// addition chains; the channel-sized form takes 8 pixels then, so that
// enough independent chains keep both vector adders busy.
#include "nn/kernels/conv2d_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_conv2d__avx512_4x64(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape, float* output) {
    convolveWide<Avx512Vector, 4, 4>(p, inShape, input, weights, bias, outShape, output);
}

// 8x16 up to 16 output channels, 8x32 up to 32, else 4x64.
void f32_conv2d__avx512_by_width(const WindowParams& p, const TensorShape& inShape, const float* input,
                                 const float* weights, const float* bias, const TensorShape& outShape,
                                 float* output) {
    if (outShape.c <= 16) {
        convolveWide<Avx512Vector, 8, 1>(p, inShape, input, weights, bias, outShape, output);
    } else if (outShape.c <= 32) {
        convolveWide<Avx512Vector, 8, 2>(p, inShape, input, weights, bias, outShape, output);
    } else {
        convolveWide<Avx512Vector, 4, 4>(p, inShape, input, weights, bias, outShape, output);
    }
}

}  // namespace nn
