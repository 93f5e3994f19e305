// Bilinear resize on AVX-512: two registers of channels per step, then one,
// then a masked one.
#include "nn/kernels/resize_bilinear_wide.h"
#include "nn/kernels/vector_avx512.h"

namespace nn {

void f32_resize_bilinear__avx512_u2(const ResizeParams& p, const TensorShape& inShape, const float* input,
                                    const TensorShape& outShape, float* output) {
    resizeBilinearWide<Avx512Vector>(p, inShape, input, outShape, output);
}

}  // namespace nn
