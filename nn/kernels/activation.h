// The fused activation of the kernels that carry an Activation field, and the
// clamps shared with the stand-alone Relu and Relu6 ops.
#pragma once

#include <cstdint>

#include "nn/kernels/hardswish.h"
#include "nn/model.h"

namespace nn {

// NaN and -0 map to +0, as `x > 0` is false for both.
inline float relu(float x) { return x > 0.0f ? x : 0.0f; }

// NaN and -0 pass through unchanged: neither compares below 0 or above 6.
inline float relu6(float x) { return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x); }

// Unknown codes leave the value unchanged, so a future code cannot corrupt a
// result silently into a clamp.
inline float applyActivation(float y, int32_t activation) {
    if (activation == kActRelu) return relu(y);
    if (activation == kActRelu6) return relu6(y);
    if (activation == kActHardSwish) return hardSwish(y);
    return y;
}

// A residual Add finished by its producer: `v` is the producer's stored
// value, `addend` the other operand; the operand order is the Add's.
inline float addResidual(float v, float addend, bool addendFirst, int32_t activation) {
    return applyActivation(addendFirst ? addend + v : v + addend, activation);
}

}  // namespace nn
