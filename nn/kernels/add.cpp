// Add, the plain definition: y = a + b per element (a per-channel operand
// repeats over the pixels), then the fused activation.
#include "nn/kernels/binary.h"

namespace nn {

void f32_add__scalar(const BinaryParams& p, const float* a, const float* b, float* output) {
    combineElements(p, a, b, output, [](float x, float z) { return x + z; });
}

}  // namespace nn
