// HardSwish, the plain definition: x * clamp(x + 3, 0, 6) / 6, where the
// division is a multiplication by the single-precision value nearest 1/6
// (0x3E2AAAAB) applied to the rounded product x * r. For x >= 3 the result
// is (x * 6) * 0.16666667, which can differ from x in the last bit; for
// x <= -3 it is zero, negative zero for negative x.
#include "nn/kernels/hardswish.h"
#include "nn/kernels/kernels.h"

namespace nn {

void f32_hardswish__scalar(int64_t count, const float* input, float* output) {
    for (int64_t i = 0; i < count; ++i) output[i] = hardSwish(input[i]);
}

}  // namespace nn
