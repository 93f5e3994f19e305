// Pointwise Conv2D on AVX-512. The 6x64 block is six pixels by 64 output
// channels, 24 accumulators of the 32 registers, leaving room for the four
// weight registers and the broadcast input value. The narrow layers of the
// person networks (16, 24 or 32 output channels) would leave most of those
// accumulators masked off, so the channel-sized form picks a taller block
// for them: as many pixels as keep about two dozen accumulators busy.
#include "nn/kernels/conv1x1_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_conv1x1__avx512_6x64(const WindowParams& p, const TensorShape& inShape, const float* input,
                              const float* weights, const float* bias, const TensorShape& outShape,
                              float* output) {
    pointwiseWide<Avx512Vector, 6, 4>(p, inShape, input, weights, bias, outShape, output);
}

// 16x16 up to 16 output channels, 12x32 up to 32, 8x48 up to 48, else 6x64.
void f32_conv1x1__avx512_by_width(const WindowParams& p, const TensorShape& inShape, const float* input,
                                  const float* weights, const float* bias, const TensorShape& outShape,
                                  float* output) {
    const int32_t outC = outShape.c;
    if (outC <= 16) {
        pointwiseWide<Avx512Vector, 16, 1>(p, inShape, input, weights, bias, outShape, output);
    } else if (outC <= 32) {
        pointwiseWide<Avx512Vector, 12, 2>(p, inShape, input, weights, bias, outShape, output);
    } else if (outC <= 48) {
        pointwiseWide<Avx512Vector, 8, 3>(p, inShape, input, weights, bias, outShape, output);
    } else {
        pointwiseWide<Avx512Vector, 6, 4>(p, inShape, input, weights, bias, outShape, output);
    }
}

}  // namespace nn
