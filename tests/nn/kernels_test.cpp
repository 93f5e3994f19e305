// Edge cases of every op, as tables of inline inputs and expected outputs.
// Each case runs through every variant of its op from the kernel list, with
// the output pre-filled with NaN so that an element a kernel forgets to
// write shows up.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nn/kernels/hardswish.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/resize_bilinear.h"
#include "tests/support/nn_test_support.h"

namespace nn::test {
namespace {

// Serves as an input and also as an expected value: ReshapeKernel uses it to mark elements that
// must keep their nanFilled content, so tensorsIdentical has to accept NaN against NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------- windows

TEST(WindowPadding, SamePaddingPutsTheOddRowAfterTheInput) {
    struct Case {
        int32_t kernel, stride, outSize, inSize, padBefore;
    };
    const Case cases[] = {
        {3, 2, 32, 64, 0},   // total 1: the extra row goes after, none before
        {3, 2, 4, 7, 1},     // total 2
        {5, 2, 9, 18, 1},    // total 3: the wide person model's 18 -> 9 layer
        {3, 2, 72, 144, 0},  // the wide person model's 3x3 stride-2 layers
        {3, 1, 5, 5, 1},     // stride 1 keeps the size: (k - 1) / 2
        {5, 1, 5, 5, 2},
        {1, 1, 6, 6, 0},
        {2, 2, 2, 3, 0},     // total 1
        {1, 3, 2, 6, 0},     // negative total counts as zero
    };
    // The expected values follow from total = (outSize - 1) * stride + kernel - inSize, raised to
    // 0 if negative, then halved rounding down. For 18 -> 9 with kernel 5 and stride 2 that is 16
    // + 5 - 18 = 3, so 1 goes before and 2 after. For 6 -> 2 with kernel 1 and stride 3 it is 3 +
    // 1 - 6 = -2, hence 0.
    for (const Case& c : cases) {
        EXPECT_EQ(samePaddingBefore(c.kernel, c.stride, c.outSize, c.inSize), c.padBefore)
            << "kernel " << c.kernel << " stride " << c.stride << " " << c.inSize << " -> " << c.outSize;
    }
}

// Here the smaller input size comes before the output size. The scattered extent is (in - 1) *
// stride + kernel and the crop before is half of what exceeds the output, rounded down: kernel 4,
// stride 2, 2 -> 4 gives 2 + 4 - 4 = 2, so 1 is cropped in front.
TEST(WindowPadding, TransposedConvolutionCropsFromTheScatteredExtent) {
    EXPECT_EQ(transposePaddingBefore(2, 2, 128, 256), 0);  // 2x2 stride 2: no crop
    EXPECT_EQ(transposePaddingBefore(3, 2, 2, 4), 0);      // total 1: the extra tap falls off the end
    EXPECT_EQ(transposePaddingBefore(4, 2, 2, 4), 1);      // total 2
    EXPECT_EQ(transposePaddingBefore(3, 1, 5, 5), 1);
}

// ---------------------------------------------------------- convolutions

struct ConvCase {
    std::string name;
    WindowParams params;
    TensorShape inShape;
    std::vector<float> input;
    // The layout depends on the kernel family: [kh][kw][inC][outC] for conv2d, [kh][kw][C] for
    // dwconv2d and [outC][kh][kw][inC] for transposeConv2d. The kernels get a bare pointer, so a
    // case must list the full number of weights its window and shapes imply, and one bias per
    // output channel.
    std::vector<float> weights;
    std::vector<float> bias;
    TensorShape outShape;
    std::vector<float> expected;
};

// Runs each case through each variant registered under the family name and compares the results
// exactly. The cases therefore use numbers whose sums and products are exact in single precision,
// so that a variant may add the taps in another order and still match.
void expectConvCases(const std::string& family, const std::vector<ConvCase>& cases) {
    const auto variants = variantsOf<ConvKernel>(family);
    // Without this check a misspelt family name would leave the loop with nothing to run and the
    // test would pass.
    ASSERT_FALSE(variants.empty()) << family;
    for (const auto& variant : variants) {
        for (const ConvCase& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            // The kernel sees pointers without lengths, so a table whose input or expected list
            // does not fit its shape has to stop here, before anything is read or compared.
            ASSERT_EQ(static_cast<int64_t>(c.input.size()), elementsOf(c.inShape));
            ASSERT_EQ(static_cast<int64_t>(c.expected.size()), elementsOf(c.outShape));
            std::vector<float> output = nanFilled(c.outShape);
            variant.kernel(c.params, c.inShape, c.input.data(), c.weights.data(), c.bias.data(), c.outShape,
                           output.data());
            EXPECT_TRUE(tensorsIdentical(output, c.expected, c.outShape));
        }
    }
}

// Uses one stride for both axes and one padding for top and left. Padding after the input has no
// field here: how far the windows run past the bottom and right edges follows from the output
// shape of the case.
WindowParams window(int32_t kernelH, int32_t kernelW, int32_t stride, int32_t padBefore, int32_t activation) {
    WindowParams p;
    p.kernelH = kernelH;
    p.kernelW = kernelW;
    p.strideX = stride;
    p.strideY = stride;
    p.padTop = padBefore;
    p.padLeft = padBefore;
    p.activation = activation;
    return p;
}

// 1x1 convolutions valid for both the general and the pointwise path:
// 3 pixels, 2 -> 3 channels, y = (x0, x1, 2*x0 + x1) with W'[ci][o].
std::vector<ConvCase> pointwiseCases() {
    const std::vector<float> input = {1, 2, -1, -2, 3, 4};
    // Row ci = 0 is (1, 0, 2) and row ci = 1 is (0, 1, 1). The last pixel (3, 4) gives 3, 4 and 2
    // * 3 + 4 = 10, which relu6 cuts to 6; the middle pixel (-1, -2) gives -1, -2, -4, which both
    // activations raise to 0.
    const std::vector<float> weights = {1, 0, 2, 0, 1, 1};
    const std::vector<float> zeros = {0, 0, 0};
    std::vector<ConvCase> cases = {
        {"no activation", window(1, 1, 1, 0, kActNone), nhwc(1, 3, 2), input, weights, zeros, nhwc(1, 3, 3),
         {1, 2, 4, -1, -2, -4, 3, 4, 10}},
        {"fused relu", window(1, 1, 1, 0, kActRelu), nhwc(1, 3, 2), input, weights, zeros, nhwc(1, 3, 3),
         {1, 2, 4, 0, 0, 0, 3, 4, 10}},
        {"fused relu6", window(1, 1, 1, 0, kActRelu6), nhwc(1, 3, 2), input, weights, zeros, nhwc(1, 3, 3),
         {1, 2, 4, 0, 0, 0, 3, 4, 6}},
        {"unknown activation code is none", window(1, 1, 1, 0, 7), nhwc(1, 3, 2), input, weights, zeros,
         nhwc(1, 3, 3), {1, 2, 4, -1, -2, -4, 3, 4, 10}},
        {"bias per output channel", window(1, 1, 1, 0, kActNone), nhwc(1, 1, 2), {1, 2}, weights, {0.5f, -1, 100},
         nhwc(1, 1, 3), {1.5f, 1, 104}},
    };
    // W' = 2 * identity, bias = channel index, x = 10 * pixel + channel, for
    // odd sizes and multiples of four in both directions.
    for (const auto& [pixels, channels] : {std::pair{5, 5}, std::pair{4, 8}, std::pair{7, 3}, std::pair{8, 12},
                                           std::pair{1, 1}}) {
        // Weights start as zeros and the bias, input and expected lists start empty; the loops
        // below fill them in.
        ConvCase c{"identity " + std::to_string(pixels) + " pixels x " + std::to_string(channels) + " channels",
                   window(1, 1, 1, 0, kActNone), nhwc(1, pixels, channels), {},
                   std::vector<float>(static_cast<std::size_t>(channels * channels), 0.0f), {}, nhwc(1, pixels, channels),
                   {}};
        for (int ch = 0; ch < channels; ++ch) {
            // The diagonal entry. A diagonal matrix looks the same with its axes swapped, so these
            // cases test sizes and the 2 -> 3 channel cases above settle the order of the weight
            // axes.
            c.weights[static_cast<std::size_t>(ch * channels + ch)] = 2;
            c.bias.push_back(static_cast<float>(ch));
        }
        for (int pixel = 0; pixel < pixels; ++pixel) {
            for (int ch = 0; ch < channels; ++ch) {
                c.input.push_back(static_cast<float>(10 * pixel + ch));
                // For pixel 2, channel 3 the input is 23 and the result 2 * 23 + 3 = 49.
                c.expected.push_back(static_cast<float>(2 * (10 * pixel + ch) + ch));
            }
        }
        cases.push_back(c);
    }
    return cases;
}

TEST(Conv1x1Kernel, PointwiseCases) { expectConvCases("conv1x1", pointwiseCases()); }

// A residual Add finished by the convolution: the convolution's own
// activation first, then the addend, then the Add's activation. Channel 1
// shows the order (relu(-2) + 1 = 1, where adding first would clamp to 0),
// channel 2 the Add's relu6.
TEST(Conv1x1Kernel, FinishesAFoldedResidualAddAfterItsActivation) {
    // Two pixels of three channels. The params hold a raw pointer into this vector, so it is
    // declared outside the loop and must outlive the expectConvCases call.
    const std::vector<float> addend = {1, 1, 1, 0.5f, 0.5f, 0.5f};
    std::vector<ConvCase> cases;
    // The flag tells the kernel which operand of the Add the addend was. The sums are the same
    // either way, so both settings share one expected list. For input 2 the convolution gives 2,
    // -2, 7, relu makes that 2, 0, 7, the addend 3, 1, 8 and relu6 3, 1, 6.
    for (const bool first : {false, true}) {
        WindowParams p = window(1, 1, 1, 0, kActRelu);
        p.addend = addend.data();
        p.addendFirst = first;
        p.addendActivation = kActRelu6;
        cases.push_back({first ? "addend first" : "addend second", p, nhwc(1, 2, 1), {2, 1}, {1, -1, 3}, {0, 0, 1},
                         nhwc(1, 2, 3), {3, 1, 6, 1.5f, 0.5f, 4.5f}});
    }
    expectConvCases("conv1x1", cases);
}

// Sharing the table with Conv1x1Kernel holds both families to identical results on the same 1x1
// convolutions.
TEST(Conv2DKernel, PointwiseCasesThroughTheGeneralPath) { expectConvCases("conv2d", pointwiseCases()); }

TEST(Conv2DKernel, WindowCases) {
    const std::vector<float> oneToNine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // In the stride 2 case the powers of ten show which taps were read: output (0, 0) is 1 + 20 +
    // 400 + 5000 = 5421, and output (0, 1) loses its right-hand column, leaving 3 + 600 = 603. In
    // the 1x2 case, output channel 0 is 1 * 1 + 2 * 4 + 3 * 7 + 4 * 10 + 0.5 = 70.5. In the relu6
    // case the centre would be 45 / 8 + 2 = 7.625 and is cut to 6.
    const std::vector<ConvCase> cases = {
        // Same padding 1 on every side: border outputs sum only inside taps.
        {"3x3 same, all-ones kernel", window(3, 3, 1, 1, kActNone), nhwc(3, 3, 1), oneToNine,
         std::vector<float>(9, 1.0f), {0}, nhwc(3, 3, 1), {12, 21, 16, 27, 45, 33, 24, 39, 28}},
        // Weights [kh][kw][inC][outC]: kx, then ci, then o = 1..12.
        {"1x2 valid, 2 -> 3 channels", window(1, 2, 1, 0, kActNone), nhwc(1, 2, 2), {1, 2, 3, 4},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0.5f, -1, 100}, nhwc(1, 1, 3), {70.5f, 79, 190}},
        // Stride 2, padTop 0: output row 1 reads rows 2 and 3, the last one outside.
        {"2x2 stride 2 same, odd input", window(2, 2, 2, 0, kActNone), nhwc(3, 3, 1), oneToNine,
         {1, 10, 100, 1000}, {0}, nhwc(2, 2, 1), {5421, 603, 87, 9}},
        {"3x3 same, fused relu6 clamps the top", window(3, 3, 1, 1, kActRelu6), nhwc(3, 3, 1), oneToNine,
         std::vector<float>(9, 0.125f), {2}, nhwc(3, 3, 1), {3.5f, 4.625f, 4, 5.375f, 6, 6, 5, 6, 5.5f}},
    };
    expectConvCases("conv2d", cases);
}

TEST(DepthwiseConv2DKernel, Cases) {
    // Channel 0 weighs tap (ky, kx) by 3*ky + kx + 1, channel 1 by 1; [kh][kw][C].
    std::vector<float> weights;
    // Pushing the two channels in turn for each tap produces the [kh][kw][C] order, with the
    // channel running fastest.
    for (int tap = 0; tap < 9; ++tap) {
        weights.push_back(static_cast<float>(tap + 1));
        weights.push_back(1.0f);
    }
    std::vector<float> fiveChannels;
    // Used as the bias list -2 to 2 of the five channel case: channel 3 gives 4 * 4 + 1 = 17.
    for (int ch = 0; ch < 5; ++ch) fiveChannels.push_back(static_cast<float>(ch - 2));
    // On a 2x2 input, output (0, 0) sees the lower right part of the kernel. Channel 0 is 5 * 1 +
    // 6 * 2 + 8 * 3 + 9 * 4 = 77, and channel 1 is 10 + 20 + 30 + 40 + 0.5 = 100.5. With a bias of
    // -70 the 77 becomes 7 while the neighbouring 67 goes negative and relu makes it 0.
    const std::vector<ConvCase> cases = {
        {"3x3 same on 2x2, channel-own kernels", window(3, 3, 1, 1, kActNone), nhwc(2, 2, 2),
         {1, 10, 2, 20, 3, 30, 4, 40}, weights, {0, 0.5f}, nhwc(2, 2, 2), {77, 100.5f, 67, 100.5f, 47, 100.5f, 37, 100.5f}},
        {"3x3 same on 2x2, fused relu", window(3, 3, 1, 1, kActRelu), nhwc(2, 2, 2),
         {1, 10, 2, 20, 3, 30, 4, 40}, weights, {-70, -200}, nhwc(2, 2, 2), {7, 0, 0, 0, 0, 0, 0, 0}},
        {"5 channels, 1x1 kernel scales each", window(1, 1, 1, 0, kActNone), nhwc(1, 1, 5), {1, 2, 3, 4, 5},
         {2, -1, 0.5f, 4, 1}, fiveChannels, nhwc(1, 1, 5), {0, -3, 1.5f, 17, 7}},
        {"3x3 stride 2 valid", window(3, 3, 2, 0, kActNone), nhwc(3, 3, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {1, 0, 0, 0, 0, 0, 0, 0, -1}, {0}, nhwc(1, 1, 1), {-8}},
    };
    expectConvCases("dwconv2d", cases);
}

TEST(DepthwiseConv2DKernel, BorderWindowsCountOnlyInsideTaps) {
    // 3x3 all-ones kernels, Same padding: channel ch of every input pixel is
    // ch + 1, so each output is (ch + 1) times the number of inside taps,
    // plus a bias of -ch.
    std::vector<ConvCase> cases;
    // The sizes include a single pixel, where one tap of nine is inside, and channel counts on and
    // off multiples of four.
    for (const auto& [h, w, c] : {std::tuple{1, 1, 1}, std::tuple{3, 5, 7}, std::tuple{4, 4, 8},
                                  std::tuple{2, 6, 12}, std::tuple{7, 2, 5}}) {
        ConvCase dw{"3x3 same on " + std::to_string(h) + "x" + std::to_string(w) + "x" + std::to_string(c),
                    window(3, 3, 1, 1, kActNone), nhwc(h, w, c), {}, std::vector<float>(static_cast<std::size_t>(9 * c), 1.0f),
                    {}, nhwc(h, w, c), {}};
        for (int ch = 0; ch < c; ++ch) dw.bias.push_back(static_cast<float>(-ch));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Last inside row minus first inside row plus one. With h = 3, y = 0 gives 1 - 0 +
                // 1 = 2 and y = 1 gives 2 - 0 + 1 = 3; with h = 1 both bounds are 0, which leaves
                // 1.
                const int insideRows = std::min(y + 1, h - 1) - std::max(y - 1, 0) + 1;
                const int insideCols = std::min(x + 1, w - 1) - std::max(x - 1, 0) + 1;
                for (int ch = 0; ch < c; ++ch) {
                    dw.input.push_back(static_cast<float>(ch + 1));
                    // Channel 2 in the corner of the 4x4 picture has 2 * 2 inside taps and gives 3
                    // * 4 - 2 = 10; with all nine taps inside it gives 3 * 9 - 2 = 25. The bias
                    // differs per channel, so mixing up channels changes the result.
                    dw.expected.push_back(static_cast<float>((ch + 1) * insideRows * insideCols - ch));
                }
            }
        }
        cases.push_back(dw);
    }
    expectConvCases("dwconv2d", cases);
}

TEST(TransposeConv2DKernel, Cases) {
    WindowParams p = window(2, 2, 2, 0, kActRelu);  // the activation field is not read
    // Stride and kernel are both 2, so the scattered blocks do not overlap and each output
    // position takes one tap. In the first case input (1, 1) = 4 times the last weight 4 plus 0.5
    // lands at (3, 3) as 16.5. With two input channels the first tap is 2 * 1 + 3 * 10 = 32. In
    // the last case the relu in p would turn the results into zeros if it were applied.
    const std::vector<ConvCase> cases = {
        // Output (2iy + ky, 2ix + kx) = bias + x(iy, ix) * W[ky][kx].
        {"2x2 stride 2, one channel", p, nhwc(2, 2, 1), {1, 2, 3, 4}, {1, 2, 3, 4}, {0.5f}, nhwc(4, 4, 1),
         {1.5f, 2.5f, 2.5f, 4.5f, 3.5f, 4.5f, 6.5f, 8.5f, 3.5f, 6.5f, 4.5f, 8.5f, 9.5f, 12.5f, 12.5f, 16.5f}},
        // Each tap is a dot product over the input channels: [outC][kh][kw][inC].
        {"2x2 stride 2, two input channels", p, nhwc(1, 1, 2), {2, 3}, {1, 10, 2, 20, 3, 30, 4, 40}, {0},
         nhwc(2, 2, 1), {32, 64, 96, 128}},
        {"2x2 stride 2, two output channels, negative results stay", p, nhwc(1, 1, 1), {-1},
         {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}, nhwc(2, 2, 2), {-1, -4, -2, -5, -3, -6, -4, -7}},
    };
    expectConvCases("transposeConv2d", cases);
}

// ---------------------------------------------------------- element-wise

struct UnaryCase {
    float input;
    // Given as bits so that a table can tell -0 from +0 and pin a result to its last place.
    uint32_t expectedBits;
};

void expectUnaryTable(const std::string& family, const std::vector<UnaryCase>& table) {
    std::vector<float> input, expected;
    for (const UnaryCase& c : table) {
        input.push_back(c.input);
        expected.push_back(floatFromBits(c.expectedBits));
    }
    const TensorShape shape = nhwc(1, 1, static_cast<int32_t>(input.size()));
    for (const auto& variant : variantsOf<UnaryKernel>(family)) {
        SCOPED_TRACE(variant.name);
        // The whole table at once (wide blocks and tail), then every prefix
        // length, so each element also passes through the tail path.
        for (std::size_t count = input.size(); count >= 1; --count) {
            std::vector<float> output = nanFilled(static_cast<int64_t>(count));
            variant.kernel(static_cast<int64_t>(count), input.data(), output.data());
            const std::vector<float> want(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count));
            EXPECT_TRUE(tensorsIdentical(output, want, nhwc(1, 1, static_cast<int32_t>(count))))
                << "first " << count << " of " << describe(shape);
        }
    }
}

// The table below is worked out with this exact constant; its lower neighbour 0x3E2AAAAA would
// already change the result for -1.
TEST(HardSwishKernel, OneSixthIsTheNearestSinglePrecisionValue) { EXPECT_EQ(bitsOf(kOneSixth), 0x3E2AAAABu); }

TEST(HardSwishKernel, Table) {
    // Values follow (x * r) * kOneSixth with r = x + 3 limited to 0..6: for 2.5 that is 2.5 * 5.5
    // = 13.75, then about 2.2916667. The row for 0x411C6875 rules out a shortcut that returns x
    // itself from 3 upwards, because the two roundings do not cancel there.
    expectUnaryTable("hardSwish", {
                                      {-4.0f, 0x80000000},  // r clamps to 0: negative zero
                                      {-3.0f, 0x80000000},
                                      {-1.0f, 0xBEAAAAAB},  // (-1 * 2) * 0x3E2AAAAB
                                      {-0.0f, 0x80000000},
                                      {0.0f, 0x00000000},
                                      {0.5f, 0x3E955556},
                                      {1.0f, 0x3F2AAAAB},
                                      {2.5f, 0x4012AAAB},
                                      {3.0f, 0x40400000},  // (3 * 6) * 0x3E2AAAAB rounds back to 3
                                      {floatFromBits(0x411C6875), 0x411C6876},  // x >= 3, one ulp above x
                                      {100.0f, 0x42C80000},
                                  });
}

TEST(ReluKernel, Table) {
    // The rule is x if x > 0, otherwise +0, so NaN fails the comparison and becomes 0. The last
    // row is the smallest subnormal, which a kernel flushing subnormals to zero would lose.
    expectUnaryTable("relu", {{1.5f, 0x3FC00000},
                              {-2.0f, 0x00000000},
                              {-0.0f, 0x00000000},  // -0 is not above 0
                              {kNaN, 0x00000000},
                              {kInf, 0x7F800000},
                              {-kInf, 0x00000000},
                              {0.0f, 0x00000000},
                              {7.0f, 0x40E00000},
                              {1e-45f, 0x00000001}});
}

TEST(Relu6Kernel, Table) {
    // Unlike relu, this clamp replaces a value only if it is below 0 or above 6, so -0 and NaN
    // pass through. Min and max instructions treat these two inputs according to operand order, so
    // a vector variant has to choose that order to match.
    expectUnaryTable("relu6", {{7.0f, 0x40C00000},
                               {6.0f, 0x40C00000},
                               {5.5f, 0x40B00000},
                               {-1.0f, 0x00000000},
                               {-0.0f, 0x80000000},  // neither below 0 nor above 6: unchanged
                               {kNaN, 0x7FC00000},   // likewise
                               {kInf, 0x40C00000},
                               {-kInf, 0x00000000},
                               {0.25f, 0x3E800000}});
}

TEST(SigmoidKernel, Table) {
    // These inputs have results that do not depend on how expf rounds its last place. For -100 the
    // true value, about 3.7e-44, would fit a subnormal, but the plain form 1 / (1 + e^100) divides
    // by infinity, and +0 is what the variants must return.
    expectUnaryTable("sigmoid", {{0.0f, 0x3F000000},       // 1 / (1 + 1)
                                 {-0.0f, 0x3F000000},
                                 {100.0f, 0x3F800000},     // e^-100 vanishes against 1
                                 {-100.0f, 0x00000000},    // e^100 overflows to infinity: 1 / inf
                                 {kInf, 0x3F800000},
                                 {-kInf, 0x00000000}});
}

// Every variant against the plain definition over the whole range where
// expf decides the result and well past it, one float in every 2^10 from
// -128 to 128 and every float near the ends of that range (e^-x against
// half an ulp of 1, e^-x against the largest float): a variant that skips
// expf where the result is known must give the bits expf would.
TEST(SigmoidKernel, EveryVariantGivesThePlainBitsAcrossTheSaturation) {
    std::vector<float> input;
    // The bit patterns of positive floats rise with their values, so stepping the bits walks the
    // floats in order, with more samples per unit close to zero. Negating the first sample also
    // brings in -0.
    for (uint32_t bits = 0; bits <= bitsOf(128.0f); bits += 1024) {
        input.push_back(floatFromBits(bits));
        input.push_back(-floatFromBits(bits));
    }
    for (const float end : {16.6f, -16.6f, -88.7f}) {
        // The loop counts bits upwards, which works on magnitudes: a negative float has its sign
        // bit set and its bits grow as its value falls. So both limits are taken as positive and
        // copysign puts the sign back on each sample.
        const float lowest = std::fabs(end) - 0.6f;
        const float highest = std::fabs(end) + 0.6f;
        for (uint32_t bits = bitsOf(lowest); bits <= bitsOf(highest); ++bits)
            input.push_back(std::copysign(floatFromBits(bits), end));
    }
    const auto variants = variantsOf<UnaryKernel>("sigmoid");
    std::vector<float> want(input.size());
    // The first variant in the list supplies the reference, so the plain definition has to stay in
    // front; with another variant there the test would measure the rest against that one. The loop
    // then also compares the reference with itself.
    variants.front().kernel(static_cast<int64_t>(input.size()), input.data(), want.data());
    for (const auto& variant : variants) {
        std::vector<float> got = nanFilled(static_cast<int64_t>(input.size()));
        variant.kernel(static_cast<int64_t>(input.size()), input.data(), got.data());
        EXPECT_TRUE(tensorsIdentical(got, want, nhwc(1, 1, static_cast<int32_t>(input.size())))) << variant.name;
    }
}

struct BinaryCase {
    std::string name;
    TensorShape outShape;
    // The lengths of a and b choose the broadcast: a list as long as the output is used element by
    // element, and one as long as the channel count is repeated for each pixel.
    std::vector<float> a;
    std::vector<float> b;
    int32_t activation;
    std::vector<float> expected;
};

void expectBinaryCases(const std::string& family, const std::vector<BinaryCase>& cases) {
    for (const auto& variant : variantsOf<BinaryKernel>(family)) {
        for (const BinaryCase& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            BinaryParams p;
            p.count = elementsOf(c.outShape);
            p.channels = c.outShape.c;
            // The kernel learns from these two counts which side is per channel. In "full + per
            // channel" aCount is 6 and bCount 3, so the fourth output is 4 + 10 = 14. If both
            // equal the channel count, as with a single pixel, either reading gives the same
            // result.
            p.aCount = static_cast<int64_t>(c.a.size());
            p.bCount = static_cast<int64_t>(c.b.size());
            p.activation = c.activation;
            std::vector<float> output = nanFilled(c.outShape);
            variant.kernel(p, c.a.data(), c.b.data(), output.data());
            EXPECT_TRUE(tensorsIdentical(output, c.expected, c.outShape));
        }
    }
}

TEST(AddKernel, BroadcastEitherWay) {
    const std::vector<float> full = {1, 2, 3, 4, 5, 6};
    const std::vector<float> perChannel = {10, 20, 30};
    // The relu6 case has five channels, so a kernel working in fours must restart the per-channel
    // list at each pixel: the second pixel begins with -1 + 0, not with the value after 4. The
    // empty output has a count of 0 although b still holds three values, and nothing may be
    // written.
    expectBinaryCases("add", {
        {"full + full", nhwc(1, 2, 3), full, {10, 20, 30, 40, 50, 60}, kActNone, {11, 22, 33, 44, 55, 66}},
        {"full + per channel", nhwc(1, 2, 3), full, perChannel, kActNone, {11, 22, 33, 14, 25, 36}},
        {"per channel + full", nhwc(2, 1, 3), perChannel, full, kActNone, {11, 22, 33, 14, 25, 36}},
        {"1x1x1xC + 1x1x1xC", nhwc(1, 1, 3), perChannel, {-1, -2, -3}, kActNone, {9, 18, 27}},
        {"five channels over two pixels, fused relu6", nhwc(1, 2, 5), {1, 2, 3, 4, 5, -1, -2, -3, -4, -5},
         {0, 1, 2, 3, 4}, kActRelu6, {1, 3, 5, 6, 6, 0, 0, 0, 0, 0}},
        {"empty output", nhwc(0, 0, 3), {}, perChannel, kActNone, {}},
    });
}

TEST(MulKernel, BroadcastEitherWay) {
    const std::vector<float> full = {1, -2, 3, -4, 5, -6};
    // In the relu case 5 * 2 = 10 and -6 * -1 = 6 stay while the negative products become 0. The
    // last case is a sign check: -1 * 0 is -0, which adding +0 to the product would turn into +0.
    expectBinaryCases("mul", {
        {"full * full", nhwc(1, 2, 3), full, {2, 2, 2, 0.5f, 0.5f, 0.5f}, kActNone, {2, -4, 6, -2, 2.5f, -3}},
        {"full * per channel, fused relu", nhwc(1, 2, 3), full, {2, 2, -1}, kActRelu, {2, 0, 0, 0, 10, 6}},
        {"per channel * full", nhwc(2, 1, 3), {2, 2, -1}, full, kActNone, {2, -4, -3, -8, 10, 6}},
        {"negative zero survives", nhwc(1, 1, 1), {-1}, {0}, kActNone, {-0.0f}},
    });
}

// ---------------------------------------------------------------- pools

TEST(GlobalAveragePoolKernel, Cases) {
    struct Case {
        std::string name;
        TensorShape inShape;
        std::vector<float> input;
        std::vector<float> expected;
    };
    // Nine channels leave one over after two groups of four or one of eight; its value is negative
    // so that a wrong start value of a maximum or a missed channel stands out.
    std::vector<float> nineChannels = {1, 2, 3, 4, 5, 6, 7, 8, -9};
    // Each channel is summed over the pixels and divided by their number: 1 + 2 + 3 + 4 = 10, over
    // 4 is 2.5. In the last case 7 / 3 rounds to 0x40155555, while 7 times the rounded 1 / 3 gives
    // 0x40155556, one ulp higher.
    const Case cases[] = {
        {"2x2 pixels, 3 channels", nhwc(2, 2, 3), {1, 10, -1, 2, 20, -1, 3, 30, -1, 4, 40, -1}, {2.5f, 25, -1}},
        {"one pixel, 9 channels", nhwc(1, 1, 9), nineChannels, nineChannels},
        {"3 pixels: divided by 3, not multiplied by 1/3", nhwc(1, 3, 1), {1, 2, 4}, {7.0f / 3.0f}},
    };
    for (const auto& variant : variantsOf<GlobalPoolKernel>("globalAveragePool")) {
        for (const Case& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            // All pixels collapse into one, so the output holds just one value per channel.
            std::vector<float> output = nanFilled(c.inShape.c);
            variant.kernel(c.inShape, c.input.data(), output.data());
            EXPECT_TRUE(tensorsIdentical(output, c.expected, nhwc(1, 1, c.inShape.c)));
        }
    }
}

struct PoolCase {
    std::string name;
    WindowParams params;
    TensorShape inShape;
    std::vector<float> input;
    TensorShape outShape;
    std::vector<float> expected;
};

// The pooling counterpart of expectConvCases: same loop and exact comparison, but the kernel takes
// no weights or bias and the output keeps the input's channels.
void expectPoolCases(const std::string& family, const std::vector<PoolCase>& cases) {
    for (const auto& variant : variantsOf<PoolKernel>(family)) {
        for (const PoolCase& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            std::vector<float> output = nanFilled(c.outShape);
            variant.kernel(c.params, c.inShape, c.input.data(), c.outShape, output.data());
            EXPECT_TRUE(tensorsIdentical(output, c.expected, c.outShape));
        }
    }
}

TEST(MaxPool2DKernel, Cases) {
    const std::vector<float> oneToNine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    WindowParams outside = window(2, 2, 1, 3, kActNone);  // the window starts 3 rows and columns out
    WindowParams outsideRelu = outside;
    outsideRelu.activation = kActRelu;
    WindowParams outsideRelu6 = outside;
    outsideRelu6.activation = kActRelu6;
    // The outside cases put a 2x2 window on rows and columns -3 and -2, where no tap is inside.
    // The result is then the finite start value -1.0e30 of the maximum, which relu and relu6 raise
    // to 0. With padding counted as zeros, the case of -5 and -7 would return 0 instead.
    expectPoolCases("maxPool2d", {
        {"2x2 stride 2 same on 3x3", window(2, 2, 2, 0, kActNone), nhwc(3, 3, 1), oneToNine, nhwc(2, 2, 1),
         {5, 6, 8, 9}},
        {"padding never wins over negatives", window(3, 3, 1, 1, kActNone), nhwc(1, 1, 2), {-5, -7},
         nhwc(1, 1, 2), {-5, -7}},
        {"window wholly outside", outside, nhwc(2, 2, 1), {1, 2, 3, 4}, nhwc(1, 1, 1), {-1.0e30f}},
        {"window wholly outside, relu", outsideRelu, nhwc(2, 2, 1), {1, 2, 3, 4}, nhwc(1, 1, 1), {0}},
        {"window wholly outside, relu6", outsideRelu6, nhwc(2, 2, 1), {1, 2, 3, 4}, nhwc(1, 1, 1), {0}},
    });
}

TEST(AveragePool2DKernel, Cases) {
    // The top left corner is (1 + 2 + 4 + 5) / 4 = 3 and the top edge (1 + 2 + 3 + 4 + 5 + 6) / 6
    // = 3.5. A window without inside taps must give 0, where dividing by the tap count would give
    // NaN. In the relu case the second channel averages -2.5 and becomes 0.
    expectPoolCases("averagePool2d", {
        // Corners divide by 4 inside taps, edges by 6, the centre by 9.
        {"3x3 same on 3x3", window(3, 3, 1, 1, kActNone), nhwc(3, 3, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9}, nhwc(3, 3, 1),
         {3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7}},
        {"window wholly outside gives 0", window(2, 2, 1, 3, kActNone), nhwc(2, 2, 1), {1, 2, 3, 4}, nhwc(1, 1, 1),
         {0}},
        {"fused relu", window(2, 2, 2, 0, kActRelu), nhwc(2, 2, 2), {1, -1, 2, -2, 3, -3, 4, -4}, nhwc(1, 1, 2),
         {2.5f, 0}},
    });
}

// --------------------------------------------------------------- resizing

struct ResizeCase {
    std::string name;
    ResizeParams params;
    TensorShape inShape;
    std::vector<float> input;
    TensorShape outShape;
    std::vector<float> expected;
};

void expectResizeCases(const std::string& family, const std::vector<ResizeCase>& cases) {
    for (const auto& variant : variantsOf<ResizeKernel>(family)) {
        for (const ResizeCase& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            std::vector<float> output = nanFilled(c.outShape);
            // No scale is passed: the kernel has to derive it from the two shapes and the flags.
            variant.kernel(c.params, c.inShape, c.input.data(), c.outShape, output.data());
            EXPECT_TRUE(tensorsIdentical(output, c.expected, c.outShape));
        }
    }
}

// Both arguments are bools, so swapping them compiles; align corners comes first.
ResizeParams resizeFlags(bool alignCorners, bool halfPixelCenters) {
    ResizeParams p;
    p.alignCorners = alignCorners;
    p.halfPixelCenters = halfPixelCenters;
    return p;
}

TEST(ResizeNearestKernel, Cases) {
    // The source index is the output index times in / out, rounded down. Going from 3x2 to 2x3,
    // the row scale 1.5 picks rows 0 and 1, and the column scale 2/3 picks columns 0, 0 and 1.
    expectResizeCases("resizeNearest", {
        {"7 -> 14 rows", resizeFlags(false, false), nhwc(7, 1, 1), {0, 1, 2, 3, 4, 5, 6}, nhwc(14, 1, 1),
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
        {"flags do not apply", resizeFlags(true, true), nhwc(7, 1, 1), {0, 1, 2, 3, 4, 5, 6}, nhwc(14, 1, 1),
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
        {"3x2 -> 2x3, two channels", resizeFlags(false, false), nhwc(3, 2, 2),
         {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}, nhwc(2, 3, 2), {1, -1, 1, -1, 2, -2, 3, -3, 3, -3, 4, -4}},
    });
}

TEST(ResizeBilinearKernel, HalfPixelTopEdgeExtrapolates) {
    // The source position is (0 + 0.5) * 0.5 - 0.5 = -0.25. The row indices are limited to the
    // input, but the fraction stays measured from the limited lower row and is therefore negative.
    const BilinearTaps top = bilinearTaps(0, 0.5f, 2, true);
    EXPECT_EQ(top.lower, 0);
    EXPECT_EQ(top.upper, 0);
    EXPECT_EQ(top.fraction, -0.25f);  // weights 1.25 and -0.25 on the same row
    // For output row 3 the position is 3.5 * 0.5 - 0.5 = 1.25. The row after 1 does not exist, so
    // both taps read row 1 and the weights 0.75 and 0.25 add up to it.
    const BilinearTaps bottom = bilinearTaps(3, 0.5f, 2, true);
    EXPECT_EQ(bottom.lower, 1);
    EXPECT_EQ(bottom.upper, 1);
    EXPECT_EQ(bottom.fraction, 0.25f);
}

TEST(ResizeBilinearKernel, Cases) {
    // Chosen because the rounding shows: a kernel that limits the fraction to 0 would return this
    // value itself in the top row, one ulp above the expected 0x40E43DC6.
    const float a = floatFromBits(0x40E43DC7);
    // With half-pixel centres, 2 -> 4 rows reads positions -0.25, 0.25, 0.75 and 1.25, giving 2,
    // 3, 5, 6. Without flags the positions are 0, 0.5, 1 and 1.5, giving 2, 4, 6, 6. Align corners
    // uses (2 - 1) / (3 - 1) = 0.5 for three rows; for one row that divisor would be 0, so the
    // plain scale takes over and row 0 is read.
    expectResizeCases("resizeBilinear", {
        {"half-pixel 2 -> 4 rows", resizeFlags(false, true), nhwc(2, 1, 1), {2, 6}, nhwc(4, 1, 1), {2, 3, 5, 6}},
        // 1.25a - 0.25a rounds one ulp below a for this a: the fraction is not clamped.
        {"half-pixel top row rounds as 1.25a + -0.25a", resizeFlags(false, true), nhwc(2, 1, 1), {a, 2},
         nhwc(4, 1, 1),
         {floatFromBits(0x40E43DC6), floatFromBits(0x40BB2E55), floatFromBits(0x40521EE4), 2}},
        {"half-pixel 2 -> 4 columns, 5 channels", resizeFlags(false, true), nhwc(1, 2, 5),
         {2, 4, 0, -2, 8, 6, 8, 4, 2, 0}, nhwc(1, 4, 5),
         {2, 4, 0, -2, 8, 3, 5, 1, -1, 6, 5, 7, 3, 1, 2, 6, 8, 4, 2, 0}},
        {"no flags: source = output * scale", resizeFlags(false, false), nhwc(2, 1, 1), {2, 6}, nhwc(4, 1, 1),
         {2, 4, 6, 6}},
        {"align corners 2 -> 3", resizeFlags(true, false), nhwc(2, 1, 1), {2, 6}, nhwc(3, 1, 1), {2, 4, 6}},
        {"align corners to one row uses the plain scale", resizeFlags(true, false), nhwc(2, 1, 1), {2, 6},
         nhwc(1, 1, 1), {2}},
    });
}

// ----------------------------------------------------------- data movement

TEST(PadKernel, ZerosAroundTheShiftedInput) {
    PadParams p;
    p.rowsBefore = 1;
    p.columnsBefore = 0;
    p.channelsBefore = 1;
    // The amounts after the input are not passed: they are what the output shape leaves over, here
    // 3 - 1 - 2 = 0 rows and 3 - 0 - 2 = 1 column.
    const TensorShape outShape = nhwc(3, 3, 2);  // one row before, one column and no channel after
    for (const auto& variant : variantsOf<PadKernel>("pad")) {
        SCOPED_TRACE(variant.name);
        std::vector<float> output = nanFilled(outShape);
        const std::vector<float> input = {1, 2, 3, 4};
        variant.kernel(p, nhwc(2, 2, 1), input.data(), outShape, output.data());
        // The first input value moves to row 1, column 0, channel 1, which is index (1 * 3 + 0) *
        // 2 + 1 = 7. The zeros have to be written by the kernel, as the output starts as NaN.
        EXPECT_TRUE(tensorsIdentical(output, {0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0}, outShape));
    }
}

TEST(ReshapeKernel, CopiesWhatBothHold) {
    const std::vector<float> input = {1, 2, 3, 4, 5, 6};
    for (const auto& variant : variantsOf<ReshapeKernel>("reshape")) {
        SCOPED_TRACE(variant.name);
        std::vector<float> shorter = nanFilled(4);
        // The copy length is the smaller of the two counts; six values would run past the end of
        // this output.
        variant.kernel(6, input.data(), 4, shorter.data());
        EXPECT_TRUE(tensorsIdentical(shorter, {1, 2, 3, 4}, nhwc(1, 1, 4)));
        // A longer output keeps what it held beyond the input's values.
        std::vector<float> longer = nanFilled(8);
        variant.kernel(6, input.data(), 8, longer.data());
        EXPECT_TRUE(tensorsIdentical(longer, {1, 2, 3, 4, 5, 6, kNaN, kNaN}, nhwc(1, 1, 8)));
    }
}

TEST(ConcatKernel, ChannelAxisInterleavesOtherAxesAppend) {
    struct Case {
        std::string name;
        int32_t axis;
        TensorShape aShape;
        std::vector<float> a;
        TensorShape bShape;
        std::vector<float> b;
        std::vector<float> expected;
    };
    // On axis 3 the kernel alternates within each pixel, two values of a and then one of b in the
    // first case. On axes 0 and 1 it writes the whole of a, then the whole of b.
    const Case cases[] = {
        {"axis 3", 3, nhwc(1, 2, 2), {1, 2, 3, 4}, nhwc(1, 2, 1), {10, 20}, {1, 2, 10, 3, 4, 20}},
        {"axis 3, three pixels", 3, nhwc(3, 1, 1), {1, 2, 3}, nhwc(3, 1, 2), {4, 5, 6, 7, 8, 9},
         {1, 4, 5, 2, 6, 7, 3, 8, 9}},
        {"axis 1 lists", 1, nhwc(1, 5, 1), {1, 2, 3, 4, 5}, nhwc(1, 3, 1), {6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"axis 0 appends too", 0, nhwc(1, 1, 2), {1, 2}, nhwc(1, 1, 3), {3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const auto& variant : variantsOf<ConcatKernel>("concat")) {
        for (const Case& c : cases) {
            SCOPED_TRACE(variant.name + ": " + c.name);
            ConcatParams p;
            p.axis = c.axis;
            const int32_t count = static_cast<int32_t>(c.expected.size());
            std::vector<float> output = nanFilled(count);
            variant.kernel(p, c.aShape, c.a.data(), c.bShape, c.b.data(), output.data());
            // Compared as a flat list, since the order of the values is what the cases describe.
            EXPECT_TRUE(tensorsIdentical(output, c.expected, nhwc(1, 1, count)));
        }
    }
}

TEST(ConcatKernel, FaceScoreListsOf512And384) {
    std::vector<float> a(512), b(384), expected;
    for (int i = 0; i < 512; ++i) a[i] = static_cast<float>(i);
    // Negative values set b apart from a: output 511 must be 511, output 512 must be -1 and the
    // last, 895, must be -384. A wrong join or swapped operands would show at once.
    for (int i = 0; i < 384; ++i) b[i] = static_cast<float>(-1 - i);
    expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    ConcatParams p;
    p.axis = 1;
    for (const auto& variant : variantsOf<ConcatKernel>("concat")) {
        SCOPED_TRACE(variant.name);
        std::vector<float> output = nanFilled(896);
        variant.kernel(p, {1, 1, 512, 1}, a.data(), {1, 1, 384, 1}, b.data(), output.data());
        EXPECT_TRUE(tensorsIdentical(output, expected, {1, 1, 896, 1}));
    }
}

}  // namespace
}  // namespace nn::test
