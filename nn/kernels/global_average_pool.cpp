// GlobalAveragePool, the plain definition: per channel, the sum of all
// pixels in row-major order starting from zero, divided by the pixel count
// converted to single precision. The output is 1x1x1xC.
#include "nn/kernels/kernels.h"

namespace nn {

void f32_global_avgpool__scalar(const TensorShape& inShape, const float* input, float* output) {
    const int32_t channels = inShape.c;
    const int64_t pixelCount = static_cast<int64_t>(inShape.h) * inShape.w;
    for (int32_t ch = 0; ch < channels; ++ch) output[ch] = 0.0f;
    for (int64_t pixel = 0; pixel < pixelCount; ++pixel) {
        for (int32_t ch = 0; ch < channels; ++ch) output[ch] += input[pixel * channels + ch];
    }
    const float divisor = static_cast<float>(pixelCount);
    for (int32_t ch = 0; ch < channels; ++ch) output[ch] = output[ch] / divisor;
}

}  // namespace nn
