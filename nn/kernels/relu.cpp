// Relu, the plain definition: x when x > 0, else 0 (so -0 and NaN give +0).
#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_relu__scalar(int64_t count, const float* input, float* output) {
    for (int64_t i = 0; i < count; ++i) output[i] = relu(input[i]);
}

}  // namespace nn
