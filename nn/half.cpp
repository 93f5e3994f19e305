#include "nn/model.h"

#include <cstring>
#include <limits>

namespace nn {

float halfToFloat(uint16_t h) {
    const uint32_t sign = h >> 15;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        // Zero and subnormals: m * 2^-24 is exact in binary32.
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        std::memcpy(&bits, &magnitude, sizeof bits);
    } else if (exponent == 31) {
        bits = mantissa == 0 ? 0x7F800000u : 0x7FC00000u;  // infinity, default quiet NaN
    } else {
        // Rebias 15 -> 127 and widen the mantissa: (1024 + m) * 2^(e-25).
        bits = ((exponent + 112u) << 23) | (mantissa << 13);
    }
    bits |= sign << 31;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace nn
