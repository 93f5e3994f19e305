// Reshape, the plain definition: NHWC data is already laid out in the order
// of the new shape, so the values are copied as they stand; a mismatched
// count copies only what both tensors hold.
#include <cstring>

#include "nn/kernels/kernels.h"

namespace nn {

void f32_reshape__scalar(int64_t inCount, const float* input, int64_t outCount, float* output) {
    const int64_t count = inCount < outCount ? inCount : outCount;
    if (count > 0) std::memcpy(output, input, static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace nn
