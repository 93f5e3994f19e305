// The HardSwish formula shared by the plain kernel and the SIMD kernel's tail.
#pragma once

namespace nn {

constexpr float kOneSixth = 1.0f / 6.0f;  // 0x3E2AAAAB, rounded once at compile time

// NaN stays NaN (the clamp lets it through), like the SIMD form.
inline float hardSwish(float x) {
    float r = x + 3.0f;
    r = r < 0.0f ? 0.0f : (r > 6.0f ? 6.0f : r);
    return (x * r) * kOneSixth;
}

}  // namespace nn
