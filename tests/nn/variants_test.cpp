// Every SIMD variant in the kernel list against the plain version of its op,
// element for element and bit for bit, on random shapes: odd sizes from 1 to
// 9 and multiples of the vector width, every padding and activation code.
// The cases come from the list itself, so a new variant is tested as soon as
// it is listed, and a listed family without a random check fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nn/kernels/kernels.h"
#include "tests/support/nn_test_support.h"

namespace nn::test {
namespace {

// All shapes of one variant come from a single Random, so each of them differs, and the loop stops
// at the first shape that fails.
constexpr int kShapesPerVariant = 60;

// One engine feeds every draw, so the order of calls decides the cases. Adding, removing or
// reordering a draw in any check changes every later shape and value of that test, which matters
// when a reported shape number has to be reproduced.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}

    // Both ends are included, so between(0, 3) == 0 is a one in four chance. low must not exceed
    // high, or the distribution has undefined behaviour.
    int32_t between(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(engine_);
    }

    // Small odd sizes most of the time, sometimes a multiple of four.
    int32_t size(int32_t maxOdd) { return between(0, 3) == 0 ? 4 * between(1, 4) : between(1, maxOdd); }

    // Values with exact zeros, negative zeros and sign changes mixed in, so
    // the activations and the -0 handling are exercised.
    std::vector<float> values(int64_t count) {
        std::vector<float> v(static_cast<std::size_t>(count));
        std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
        for (float& x : v) {
            // One value in twenty is +0 and one in twenty is -0; the rest are drawn from -4 to 4,
            // wide enough to go past zero on both sides. The uniform draw happens only for the
            // rest, so a zero uses up less of the engine's sequence.
            const int32_t pick = between(0, 19);
            x = pick == 0 ? 0.0f : pick == 1 ? -0.0f : uniform(engine_);
        }
        return v;
    }

    // Mostly a few registers' worth, sometimes past the widest register
    // block (64 channels), so full blocks meet a masked remainder.
    int32_t outputChannels() { return between(0, 3) == 0 ? between(60, 140) : between(1, 37); }

    int32_t activation() { return between(0, 4); }  // 4 is an unknown code: none

    // Element-wise runs: mostly short, sometimes past the wide kernels' step
    // of four AVX-512 registers (64 floats), so the unrolled loop, the single
    // registers and the masked last register all meet.
    int32_t runLength(int32_t shortMax) { return between(0, 3) == 0 ? between(shortMax + 1, 150) : between(1, shortMax); }

private:
    std::mt19937 engine_;
};

std::string shapeText(const TensorShape& in, const TensorShape& out) { return describe(in) + " -> " + describe(out); }

// ---- one random check per family; each compares `variant` with `reference`

struct WindowCase {
    WindowParams params;
    TensorShape inShape;
    TensorShape outShape;
};

// Draws kernel, strides, activation and input size, then derives an output size that fits them.
// The callers choose the channel counts, because depthwise and pooling need the same count on both
// sides. The members of a braced list are evaluated left to right, so the order of the size draws
// is fixed.
WindowCase randomWindow(Random& rnd, int32_t inC, int32_t outC, int32_t maxKernel, int32_t maxStride) {
    WindowCase c;
    WindowParams& p = c.params;
    p.kernelH = rnd.between(1, maxKernel);
    p.kernelW = rnd.between(1, maxKernel);
    p.strideY = rnd.between(1, maxStride);
    p.strideX = rnd.between(1, maxStride);
    p.activation = rnd.activation();
    c.inShape = {1, rnd.size(9), rnd.size(9), inC};
    // The unpadded case needs a kernel that fits inside the input. With height 2, kernel 5 and
    // stride 1 it would give an output height of -2, so such cases always take the padded branch,
    // whatever the coin says.
    const bool same = rnd.between(0, 1) == 0 || c.inShape.h < p.kernelH || c.inShape.w < p.kernelW;
    int32_t outH, outW;
    if (same) {
        // Rounds up, so a partly covered last step still gives an output row: height 7 with stride
        // 3 gives (7 + 2) / 3 = 3.
        outH = (c.inShape.h + p.strideY - 1) / p.strideY;
        outW = (c.inShape.w + p.strideX - 1) / p.strideX;
        p.padTop = samePaddingBefore(p.kernelH, p.strideY, outH, c.inShape.h);
        p.padLeft = samePaddingBefore(p.kernelW, p.strideX, outW, c.inShape.w);
    } else {
        // Counts only windows that lie wholly inside: height 7, kernel 3, stride 2 gives (7 - 3) /
        // 2 + 1 = 3. The padding fields keep the values WindowParams starts with.
        outH = (c.inShape.h - p.kernelH) / p.strideY + 1;
        outW = (c.inShape.w - p.kernelW) / p.strideX + 1;
    }
    c.outShape = {1, outH, outW, outC};
    return c;
}

// Shared by all the convolution families, which differ in how many weights they read, so the
// caller passes weightCount. It has to match what the kernels index, or they read past the vector.
// The addend fields are read for the message even when a check never sets them, so WindowParams
// must start with no addend.
void compareConv(ConvKernel* variant, ConvKernel* reference, const WindowCase& c, Random& rnd,
                 int64_t weightCount) {
    const std::vector<float> input = rnd.values(elementsOf(c.inShape));
    const std::vector<float> weights = rnd.values(weightCount);
    const std::vector<float> bias = rnd.values(c.outShape.c);
    // Both outputs start as NaN and the inputs are finite, so an element that the variant skips
    // cannot pass for a computed result.
    std::vector<float> want = nanFilled(c.outShape);
    std::vector<float> got = nanFilled(c.outShape);
    reference(c.params, c.inShape, input.data(), weights.data(), bias.data(), c.outShape, want.data());
    variant(c.params, c.inShape, input.data(), weights.data(), bias.data(), c.outShape, got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, c.outShape))
        << shapeText(c.inShape, c.outShape) << " kernel " << c.params.kernelH << "x" << c.params.kernelW
        << " stride " << c.params.strideY << "," << c.params.strideX << " pad " << c.params.padTop << ","
        << c.params.padLeft << " activation " << c.params.activation << (c.params.addend ? " with addend" : "")
        << (c.params.addendFirst ? " first" : "") << " addend activation " << c.params.addendActivation;
}

void checkConv2d(void (*variant)(), void (*reference)(), Random& rnd) {
    const int32_t inC = rnd.size(9);
    const int32_t outC = rnd.outputChannels();
    const WindowCase c = randomWindow(rnd, inC, outC, 5, 3);
    // The list stores every kernel as void (*)(), and it may only be called after a cast back to
    // its real type. The first factor of the weight count is widened so that the whole product is
    // done in 64 bits.
    compareConv(reinterpret_cast<ConvKernel*>(variant), reinterpret_cast<ConvKernel*>(reference), c, rnd,
                static_cast<int64_t>(c.params.kernelH) * c.params.kernelW * inC * outC);
}

void checkConv1x1(void (*variant)(), void (*reference)(), Random& rnd) {
    WindowCase c;
    c.params.activation = rnd.activation();
    const int32_t h = rnd.size(9);
    const int32_t w = rnd.size(9);
    c.inShape = {1, h, w, rnd.between(1, 24)};
    c.outShape = {1, h, w, rnd.outputChannels()};
    // Half the time with a residual Add folded in, either operand order.
    std::vector<float> addend;
    // params holds only a raw pointer to the addend, so the vector is declared outside this block
    // and stays alive until compareConv has run both kernels. It has the shape of the output, one
    // value for each result.
    if (rnd.between(0, 1) == 1) {
        addend = rnd.values(elementsOf(c.outShape));
        c.params.addend = addend.data();
        c.params.addendFirst = rnd.between(0, 1) == 1;
        c.params.addendActivation = rnd.activation();
    }
    compareConv(reinterpret_cast<ConvKernel*>(variant), reinterpret_cast<ConvKernel*>(reference), c, rnd,
                static_cast<int64_t>(c.inShape.c) * c.outShape.c);
}

void checkDwconv2d(void (*variant)(), void (*reference)(), Random& rnd) {
    const int32_t channels = rnd.between(1, 37);
    const WindowCase c = randomWindow(rnd, channels, channels, 5, 3);
    // Each channel has its own single filter, so the weight count has one channel factor where
    // checkConv2d has two.
    compareConv(reinterpret_cast<ConvKernel*>(variant), reinterpret_cast<ConvKernel*>(reference), c, rnd,
                static_cast<int64_t>(c.params.kernelH) * c.params.kernelW * channels);
}

void checkTransposeConv2d(void (*variant)(), void (*reference)(), Random& rnd) {
    WindowCase c;
    WindowParams& p = c.params;
    p.kernelH = rnd.between(1, 4);
    p.kernelW = rnd.between(1, 4);
    p.strideY = rnd.between(1, 3);
    p.strideX = rnd.between(1, 3);
    // Up to 5 output channels: kernel * outC sometimes passes the 4-pixel
    // path's limit, which must then give the same results the plain way.
    c.inShape = {1, rnd.size(7), rnd.size(9), rnd.between(1, 19)};
    // The output is the input size times the stride, for example height 3 with stride 2 gives 6. A
    // kernel smaller than the stride, such as 1 against 3, leaves output pixels that no input
    // reaches, and the variant must fill those like the reference too.
    c.outShape = {1, c.inShape.h * p.strideY, c.inShape.w * p.strideX, rnd.between(1, 5)};
    p.padTop = transposePaddingBefore(p.kernelH, p.strideY, c.inShape.h, c.outShape.h);
    p.padLeft = transposePaddingBefore(p.kernelW, p.strideX, c.inShape.w, c.outShape.w);
    compareConv(reinterpret_cast<ConvKernel*>(variant), reinterpret_cast<ConvKernel*>(reference), c, rnd,
                static_cast<int64_t>(c.outShape.c) * p.kernelH * p.kernelW * c.inShape.c);
}

void checkPool(void (*variant)(), void (*reference)(), Random& rnd) {
    const int32_t channels = rnd.between(1, 37);
    const WindowCase c = randomWindow(rnd, channels, channels, 4, 3);
    const std::vector<float> input = rnd.values(elementsOf(c.inShape));
    std::vector<float> want = nanFilled(c.outShape);
    std::vector<float> got = nanFilled(c.outShape);
    reinterpret_cast<PoolKernel*>(reference)(c.params, c.inShape, input.data(), c.outShape, want.data());
    reinterpret_cast<PoolKernel*>(variant)(c.params, c.inShape, input.data(), c.outShape, got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, c.outShape))
        << shapeText(c.inShape, c.outShape) << " window " << c.params.kernelH << "x" << c.params.kernelW
        << " stride " << c.params.strideY << "," << c.params.strideX << " pad " << c.params.padTop << ","
        << c.params.padLeft << " activation " << c.params.activation;
}

void checkUnary(void (*variant)(), void (*reference)(), Random& rnd) {
    // With a count of 0 the vectors are empty and data() may be null, so the kernels must neither
    // read nor write anything.
    const int32_t count = rnd.between(0, 9) == 0 ? 0 : rnd.runLength(41);  // sometimes empty
    const std::vector<float> input = rnd.values(count);
    std::vector<float> want = nanFilled(count);
    std::vector<float> got = nanFilled(count);
    reinterpret_cast<UnaryKernel*>(reference)(count, input.data(), want.data());
    reinterpret_cast<UnaryKernel*>(variant)(count, input.data(), got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, {1, 1, 1, count}));
}

void checkBinary(void (*variant)(), void (*reference)(), Random& rnd) {
    const TensorShape out = {1, rnd.size(5), rnd.size(5), rnd.runLength(13)};
    BinaryParams p;
    p.count = elementsOf(out);
    p.channels = out.c;
    // With an output of 2 x 3 x 5 the count is 30 and the channels are 5: layout 0 gives operand
    // counts 30 and 30, layout 1 gives 30 and 5, layout 2 gives 5 and 30. Both orders are tried
    // because the per-channel operand can stand on either side.
    const int32_t layout = rnd.between(0, 2);  // full/full, full/per-channel, per-channel/full
    p.aCount = layout == 2 ? p.channels : p.count;
    p.bCount = layout == 1 ? p.channels : p.count;
    p.activation = rnd.activation();
    const std::vector<float> a = rnd.values(p.aCount);
    const std::vector<float> b = rnd.values(p.bCount);
    std::vector<float> want = nanFilled(out);
    std::vector<float> got = nanFilled(out);
    reinterpret_cast<BinaryKernel*>(reference)(p, a.data(), b.data(), want.data());
    reinterpret_cast<BinaryKernel*>(variant)(p, a.data(), b.data(), got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, out)) << "operand counts " << p.aCount << ", " << p.bCount
                                                  << " activation " << p.activation;
}

void checkGlobalAveragePool(void (*variant)(), void (*reference)(), Random& rnd) {
    const TensorShape in = {1, rnd.size(9), rnd.size(9), rnd.between(1, 37)};
    const TensorShape out = {1, 1, 1, in.c};
    const std::vector<float> input = rnd.values(elementsOf(in));
    std::vector<float> want = nanFilled(out);
    std::vector<float> got = nanFilled(out);
    reinterpret_cast<GlobalPoolKernel*>(reference)(in, input.data(), want.data());
    reinterpret_cast<GlobalPoolKernel*>(variant)(in, input.data(), got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, out)) << shapeText(in, out);
}

void checkResize(void (*variant)(), void (*reference)(), Random& rnd) {
    ResizeParams p;
    // The two flags are drawn independently, so all four combinations occur, including both set at
    // once. The variant has to agree with the reference on each of them.
    p.alignCorners = rnd.between(0, 1) == 1;
    p.halfPixelCenters = rnd.between(0, 1) == 1;
    const int32_t channels = rnd.runLength(13);
    const TensorShape in = {1, rnd.size(9), rnd.size(9), channels};
    // The output size is drawn without regard to the input, so the cases both enlarge and shrink,
    // and reach down to a single row or column.
    const TensorShape out = {1, rnd.between(1, 17), rnd.between(1, 17), channels};
    const std::vector<float> input = rnd.values(elementsOf(in));
    std::vector<float> want = nanFilled(out);
    std::vector<float> got = nanFilled(out);
    reinterpret_cast<ResizeKernel*>(reference)(p, in, input.data(), out, want.data());
    reinterpret_cast<ResizeKernel*>(variant)(p, in, input.data(), out, got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, out)) << shapeText(in, out) << " align corners " << p.alignCorners
                                                  << " half-pixel " << p.halfPixelCenters;
}

void checkPad(void (*variant)(), void (*reference)(), Random& rnd) {
    PadParams p;
    p.rowsBefore = rnd.between(0, 2);
    p.columnsBefore = rnd.between(0, 2);
    p.channelsBefore = rnd.between(0, 2);
    const TensorShape in = {1, rnd.size(7), rnd.size(7), rnd.between(1, 9)};
    // The padding after the data is not stored in the params; a kernel can only get it from the
    // shapes. Input height 5 with 1 row before and 2 after gives 8, and 8 - 5 - 1 leaves the 2.
    const TensorShape out = {1, in.h + p.rowsBefore + rnd.between(0, 2), in.w + p.columnsBefore + rnd.between(0, 2),
                             in.c + p.channelsBefore + rnd.between(0, 2)};
    const std::vector<float> input = rnd.values(elementsOf(in));
    std::vector<float> want = nanFilled(out);
    std::vector<float> got = nanFilled(out);
    reinterpret_cast<PadKernel*>(reference)(p, in, input.data(), out, want.data());
    reinterpret_cast<PadKernel*>(variant)(p, in, input.data(), out, got.data());
    EXPECT_TRUE(tensorsIdentical(got, want, out)) << shapeText(in, out) << " before " << p.rowsBefore << ","
                                                  << p.columnsBefore << "," << p.channelsBefore;
}

using RandomCheck = void (*)(void (*variant)(), void (*reference)(), Random& rnd);

// The keys must equal the family strings of the kernel list. The compiler cannot check the
// pairing: a family mapped to a check for another kernel type would still compile, but would call
// the function through the wrong type, which is undefined behaviour. The static map is built once
// and returned by reference, so an iterator from one call can be compared with end() from another.
const std::map<std::string, RandomCheck>& randomChecks() {
    static const std::map<std::string, RandomCheck> checks = {
        {"conv2d", checkConv2d},     {"conv1x1", checkConv1x1},  {"dwconv2d", checkDwconv2d},
        {"transposeConv2d", checkTransposeConv2d},
        {"hardSwish", checkUnary},   {"relu", checkUnary},       {"relu6", checkUnary},
        {"sigmoid", checkUnary},     {"add", checkBinary},       {"mul", checkBinary},
        {"globalAveragePool", checkGlobalAveragePool},           {"resizeBilinear", checkResize},
        {"resizeNearest", checkResize},  {"maxPool2d", checkPool},   {"averagePool2d", checkPool},
        {"pad", checkPad},
    };
    return checks;
}

// ---- the parameterised test over every non-reference variant of the list

const VariantEntry* referenceOf(const std::string& family) {
    for (const VariantEntry& entry : allVariants()) {
        if (family == entry.family) return &entry;  // the first one listed
    }
    return nullptr;
}

// Every variant but the first of its family, whatever its instruction set.
std::vector<VariantEntry> simdVariants() {
    std::vector<VariantEntry> found;
    for (const VariantEntry& entry : allVariants()) {
        // The lookup cannot give null here, since the entry itself belongs to the family. Entries
        // are told apart by function pointer, not by position.
        if (referenceOf(entry.family)->erased != entry.erased) found.push_back(entry);
    }
    return found;
}

class SimdVariant : public ::testing::TestWithParam<VariantEntry> {};

TEST_P(SimdVariant, MatchesThePlainKernelBitForBit) {
    const VariantEntry& variant = GetParam();
    const VariantEntry* reference = referenceOf(variant.family);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(reference->isa, Isa::Scalar) << "the first " << variant.family << " variant must be the plain one";
    // This has to come before the check runs, because executing an instruction the CPU lacks would
    // kill the whole test program.
    if (!isaRunsHere(variant.isa)) GTEST_SKIP() << "this CPU lacks " << isaName(variant.isa);
    const auto check = randomChecks().find(variant.family);
    ASSERT_NE(check, randomChecks().end()) << "no random check for the " << variant.family << " family";
    // Every variant starts from the same seed, so the variants of one family see the same shapes
    // and values, and a failure repeats on the next run.
    Random rnd(20261215u);
    for (int shape = 0; shape < kShapesPerVariant; ++shape) {
        SCOPED_TRACE("random shape " + std::to_string(shape));
        check->second(variant.erased, reference->erased, rnd);
        if (HasFailure()) break;  // one failing shape says enough
    }
}

// Builds without SSE2 list no SIMD variants; the suite is then empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdVariant);

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// so the names in the kernel list must keep to that.
std::string variantName(const ::testing::TestParamInfo<VariantEntry>& variant) { return variant.param.name; }

INSTANTIATE_TEST_SUITE_P(KernelList, SimdVariant, ::testing::ValuesIn(simdVariants()), variantName);

TEST(KernelList, EveryFamilyStartsWithItsPlainKernel) {
    std::map<std::string, Isa> firstIsa;
    // emplace leaves an existing key alone, so the map keeps the first instruction set listed for
    // each family. This also covers families with a plain kernel only, which the parameterised
    // suite never visits.
    for (const VariantEntry& entry : allVariants()) firstIsa.emplace(entry.family, entry.isa);
    for (const auto& [family, isa] : firstIsa) EXPECT_EQ(isa, Isa::Scalar) << family;
}

// What a CPU's kernel table may hold: for each instruction set, no kernel
// that needs a wider one (it would die of an illegal instruction), and the
// set's own variant where a family has one (else the path would not be the
// faster one it claims); the plain path is the reference kernels.
TEST(KernelList, EachPathUsesItsOwnInstructionsAndNoneWider) {
    const KernelSet reference = referenceKernels();  // not constant under the sanitizers
    EXPECT_EQ(reinterpret_cast<void (*)()>(reference.conv1x1), referenceOf("conv1x1")->erased);
    EXPECT_EQ(reinterpret_cast<void (*)()>(reference.pad), referenceOf("pad")->erased);
    for (Isa widest : {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
        SCOPED_TRACE(isaName(widest));
        const KernelSet chosen = kernelsFor(widest);
        const std::pair<const char*, void (*)()> families[] = {
            {"conv1x1", reinterpret_cast<void (*)()>(chosen.conv1x1)},
            {"conv2d", reinterpret_cast<void (*)()>(chosen.conv2d)},
            {"dwconv2d", reinterpret_cast<void (*)()>(chosen.dwconv2d)},
            {"pad", reinterpret_cast<void (*)()>(chosen.pad)},
            {"sigmoid", reinterpret_cast<void (*)()>(chosen.sigmoid)},
        };
        for (const auto& [family, kernel] : families) {
            SCOPED_TRACE(family);
            const VariantEntry* entry = nullptr;
            bool hasOwn = false;
            for (const VariantEntry& e : allVariants()) {
                if (std::strcmp(e.family, family) != 0) continue;
                if (e.erased == kernel) entry = &e;
                hasOwn = hasOwn || e.isa == widest;
            }
            ASSERT_NE(entry, nullptr) << "a kernel of the family's list";
            EXPECT_LE(entry->isa, widest);
            if (hasOwn) {
                EXPECT_EQ(entry->isa, widest);
            }
        }
    }
}

}  // namespace
}  // namespace nn::test
