// Relu6, the plain definition: 0 below 0, 6 above 6, otherwise x unchanged
// (so -0 and NaN pass through).
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_relu6__scalar(int64_t count, const float* input, float* output) {
    for (int64_t i = 0; i < count; ++i) output[i] = relu6(input[i]);
}

}  // namespace nn
