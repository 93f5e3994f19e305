// GlobalAveragePool on SSE2: channels in blocks of eight, then four, then
// one, each block summed over all pixels in registers. Every lane starts at
// zero and adds the pixels in row-major order, as the reference does.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

template <int Registers>
void averageChannelBlock(const float* input, int64_t pixelCount, int32_t channels, float divisor,
                         int32_t ch, float* output) {
    __m128 sum[Registers];
    for (int r = 0; r < Registers; ++r) sum[r] = _mm_setzero_ps();
    for (int64_t pixel = 0; pixel < pixelCount; ++pixel) {
        const float* x = input + pixel * channels + ch;
        for (int r = 0; r < Registers; ++r) sum[r] = _mm_add_ps(sum[r], _mm_loadu_ps(x + 4 * r));
    }
    for (int r = 0; r < Registers; ++r) {
        _mm_storeu_ps(output + ch + 4 * r, _mm_div_ps(sum[r], _mm_set1_ps(divisor)));
    }
}

}  // namespace

void f32_global_avgpool__sse_u8(const TensorShape& inShape, const float* input, float* output) {
    const int32_t channels = inShape.c;
    const int64_t pixelCount = static_cast<int64_t>(inShape.h) * inShape.w;
    const float divisor = static_cast<float>(pixelCount);
    int32_t ch = 0;
    for (; ch + 8 <= channels; ch += 8) averageChannelBlock<2>(input, pixelCount, channels, divisor, ch, output);
    for (; ch + 4 <= channels; ch += 4) averageChannelBlock<1>(input, pixelCount, channels, divisor, ch, output);
    for (; ch < channels; ++ch) {
        float sum = 0.0f;
        for (int64_t pixel = 0; pixel < pixelCount; ++pixel) sum += input[pixel * channels + ch];
        output[ch] = sum / divisor;
    }
}

}  // namespace nn

#endif  // __SSE2__
