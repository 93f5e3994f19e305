// Sigmoid, the plain definition: 1 / (e^-x + 1), with the exponential taken
// in single precision (expf) and rounded before the addition. The C
// library's expf is part of the result, so the SIMD form only widens the
// addition and the division.
#include <cmath>

#include "nn/kernels/kernels.h"

namespace nn {

void f32_sigmoid__scalar(int64_t count, const float* input, float* output) {
    for (int64_t i = 0; i < count; ++i) output[i] = 1.0f / (std::exp(-input[i]) + 1.0f);
}

}  // namespace nn
