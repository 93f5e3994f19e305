// Helpers shared by the runtime's tests: the kernel variant list in a form
// tests can iterate, NaN-filled outputs, bit-exact tensor comparison with
// messages that name the element and the shape, and exact binary16 encoding
// for weights written inline.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "nn/kernels/kernels.h"
#include "nn/model.h"

namespace nn::test {

// One entry per variant of NN_KERNEL_VARIANTS, with its function pointer
// type-erased; variantsOf() casts it back for the family's kernel type.
struct VariantEntry {
    const char* family;
    const char* name;
    Isa isa;
    void (*erased)();
};

// Test names and failure messages show the variant's name.
inline void PrintTo(const VariantEntry& entry, std::ostream* out) { *out << entry.name; }

inline const std::vector<VariantEntry>& allVariants() {
    static const std::vector<VariantEntry> entries = {
#define NN_VARIANT_ENTRY(family, Type, name, isa) \
    {#family, #name, Isa::isa, reinterpret_cast<void (*)()>(static_cast<Type*>(&name))},
        NN_KERNEL_VARIANTS(NN_VARIANT_ENTRY)
#undef NN_VARIANT_ENTRY
    };
    return entries;
}

template <typename Kernel>
struct NamedKernel {
    std::string name;
    Kernel* kernel;
};

// Every variant of one family that this CPU can run, reference first. The
// caller names the kernel type that belongs to the family. The variants left
// out show as skipped in the SimdVariant and NetworkPath suites.
template <typename Kernel>
std::vector<NamedKernel<Kernel>> variantsOf(const std::string& family) {
    std::vector<NamedKernel<Kernel>> found;
    for (const VariantEntry& entry : allVariants()) {
        if (family == entry.family && isaRunsHere(entry.isa)) {
            found.push_back({entry.name, reinterpret_cast<Kernel*>(entry.erased)});
        }
    }
    return found;
}

inline uint32_t bitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline float floatFromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline TensorShape nhwc(int32_t h, int32_t w, int32_t c) { return {1, h, w, c}; }

inline int64_t elementsOf(const TensorShape& s) { return static_cast<int64_t>(s.n) * s.h * s.w * s.c; }

inline std::string describe(const TensorShape& s) {
    std::ostringstream text;
    text << s.n << "x" << s.h << "x" << s.w << "x" << s.c;
    return text.str();
}

// "index 13 (y 1, x 0, c 3) of 1x2x2x5"
inline std::string describeElement(int64_t index, const TensorShape& s) {
    std::ostringstream text;
    text << "index " << index;
    if (s.c > 0 && s.w > 0) {
        const int64_t pixel = index / s.c;
        text << " (y " << pixel / s.w << ", x " << pixel % s.w << ", c " << index % s.c << ")";
    }
    text << " of " << describe(s);
    return text.str();
}

inline std::vector<float> nanFilled(int64_t count) {
    return std::vector<float>(static_cast<std::size_t>(count), std::numeric_limits<float>::quiet_NaN());
}

inline std::vector<float> nanFilled(const TensorShape& s) { return nanFilled(elementsOf(s)); }

// Bit-for-bit equality (so -0 differs from +0 and an unwritten NaN shows),
// reporting at most a few mismatches, each with its element and shape.
inline ::testing::AssertionResult tensorsIdentical(const std::vector<float>& actual,
                                                   const std::vector<float>& expected, const TensorShape& shape) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size() << " for "
                                             << describe(shape);
    }
    int mismatches = 0;
    std::ostringstream text;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (bitsOf(actual[i]) == bitsOf(expected[i])) continue;
        if (++mismatches <= 5) {
            text << "\n  " << describeElement(static_cast<int64_t>(i), shape) << ": got " << actual[i] << " (0x"
                 << std::hex << bitsOf(actual[i]) << "), want " << expected[i] << " (0x" << bitsOf(expected[i])
                 << std::dec << ")";
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " element(s) differ" << text.str();
}

// Exact binary16 bits of a float that binary16 represents exactly (zero,
// normal and subnormal values); anything else is a mistake in the test.
inline uint16_t exactHalf(float value) {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f) return sign;
    int exponent = 0;
    const float mantissa = std::frexp(magnitude, &exponent);  // magnitude = mantissa * 2^exponent
    const int biased = exponent + 14;
    float scaled;
    uint16_t half;
    if (biased >= 1) {
        scaled = (mantissa * 2.0f - 1.0f) * 1024.0f;
        half = static_cast<uint16_t>(sign | (biased << 10) | static_cast<int>(scaled));
    } else {
        scaled = std::ldexp(magnitude, 24);
        half = static_cast<uint16_t>(sign | static_cast<int>(scaled));
    }
    EXPECT_TRUE(biased <= 30 && scaled == std::floor(scaled)) << value << " is not exact in binary16";
    return half;
}

inline std::vector<uint16_t> exactHalves(const std::vector<float>& values) {
    std::vector<uint16_t> halves;
    for (float v : values) halves.push_back(exactHalf(v));
    return halves;
}

}  // namespace nn::test
