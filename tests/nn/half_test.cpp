// Binary16 expansion: every one of the 65,536 inputs against conversions
// that share no code with halfToFloat, plus the named edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "nn/model.h"
#include "tests/support/nn_test_support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NN_TEST_HAS_F16C_PATH 1
#endif

namespace nn::test {
namespace {

bool isHalfNaN(uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0; }

// The default quiet NaN with the input's sign kept.
uint32_t expectedNaNBits(uint16_t h) { return (h & 0x8000u) ? 0xFFC00000u : 0x7FC00000u; }

// The value by its definition, in double arithmetic: (-1)^s * m * 2^-24 for
// exponent 0, (-1)^s * (1024 + m) * 2^(e-25) otherwise, infinities for 31.
float halfByFormula(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<double>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = std::numeric_limits<double>::infinity();
    } else {
        magnitude = std::ldexp(static_cast<double>(1024 + mantissa), exponent - 25);
    }
    return static_cast<float>((h & 0x8000u) ? -magnitude : magnitude);
}

TEST(HalfToFloat, MatchesTheDefiningFormulaForEveryInput) {
    for (uint32_t h = 0; h <= 0xFFFFu; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        const uint32_t got = bitsOf(halfToFloat(half));
        const uint32_t want = isHalfNaN(half) ? expectedNaNBits(half) : bitsOf(halfByFormula(half));
        ASSERT_EQ(got, want) << "binary16 0x" << std::hex << h;
    }
}

#if defined(NN_TEST_HAS_F16C_PATH)
__attribute__((target("f16c"))) float halfByF16c(uint16_t h) { return _cvtsh_ss(h); }

TEST(HalfToFloat, MatchesTheF16cInstructionForEveryNonNaNInput) {
    if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "this CPU has no F16C";
    for (uint32_t h = 0; h <= 0xFFFFu; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        // F16C keeps NaN payloads; the runtime deliberately does not.
        if (isHalfNaN(half)) continue;
        ASSERT_EQ(bitsOf(halfToFloat(half)), bitsOf(halfByF16c(half))) << "binary16 0x" << std::hex << h;
    }
}
#endif

TEST(HalfToFloat, EveryNaNBecomesTheDefaultQuietNaNWithItsSign) {
    int nanCount = 0;
    for (uint32_t h = 0; h <= 0xFFFFu; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        if (!isHalfNaN(half)) continue;
        ++nanCount;
        ASSERT_EQ(bitsOf(halfToFloat(half)), expectedNaNBits(half)) << "binary16 0x" << std::hex << h;
    }
    EXPECT_EQ(nanCount, 2 * 1023);
}

TEST(HalfToFloat, NamedEdgeValues) {
    struct Case {
        uint16_t half;
        uint32_t floatBits;
    };
    const Case cases[] = {
        {0x3C00, 0x3F800000},  // 1.0
        {0xC000, 0xC0000000},  // -2.0
        {0x7BFF, 0x477FE000},  // 65504.0, the largest finite value
        {0x0001, 0x33800000},  // 2^-24, the smallest subnormal
        {0x03FF, 0x387FC000},  // 1023 * 2^-24, the largest subnormal
        {0x0400, 0x38800000},  // 2^-14, the smallest normal
        {0x0000, 0x00000000},  // +0
        {0x8000, 0x80000000},  // -0
        {0x7C00, 0x7F800000},  // +infinity
        {0xFC00, 0xFF800000},  // -infinity
        {0x7C01, 0x7FC00000},  // signalling NaN -> default quiet NaN
        {0x7FFF, 0x7FC00000},  // quiet NaN with payload -> default quiet NaN
        {0xFE00, 0xFFC00000},  // negative NaN keeps its sign
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitsOf(halfToFloat(c.half)), c.floatBits) << "binary16 0x" << std::hex << c.half;
    }
}

}  // namespace
}  // namespace nn::test
