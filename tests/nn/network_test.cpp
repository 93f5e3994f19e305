// Network::load and Network::run end to end on tiny models written inline:
// the field mapping of every op row, the weight layouts, the index rules of
// the descriptor, reloading, the tables load refuses and the failures it
// may raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "nn/kernels/hardswish.h"
#include "nn/network.h"
#include "tests/support/nn_test_support.h"

namespace nn::test {
namespace {

// Planned memory reuses an intermediate tensor's bytes once its readers
// have run; tests that look at intermediates after a run keep them all.
Network::Options everyTensorKept() {
    Network::Options options;
    options.keepEveryTensor = true;
    return options;
}

// Fields left out are value-initialised, and activation defaults to kActNone, so a plain
// elementwise row needs four arguments. Callers pass -1 as input2 for an op with one operand. The
// kind is stored as a plain integer, which is why a test can also write a row by hand with a
// number that no OpKind names.
OpRow opRow(OpKind kind, int32_t input, int32_t input2, int32_t output, OpFields fields = {},
            int32_t activation = kActNone) {
    // Aggregate initialisation goes by position: the row's members must stay in the order kind,
    // input, input2, output, activation, fields. The four integers after the kind share one type,
    // so swapping two of them would still compile.
    return {static_cast<int32_t>(kind), input, input2, output, activation, fields};
}

// A model's three tables held in vectors, viewed as a descriptor.
struct TinyModel {
    // The vectors own the tables and descriptor() hands out raw pointers into them. The model must
    // therefore outlive its use through a descriptor, and growing a vector afterwards can move its
    // storage, so a test fills the tables first and asks for the descriptor last.
    std::vector<TensorShape> tensors;
    std::vector<OpRow> ops;
    std::vector<uint16_t> blob;
    // A negative value stands for the last tensor. Models whose last tensor is not the result, or
    // is left unused, have to set it.
    int32_t outputTensor = -1;
    // Passed on unchanged, so -1 reaches the descriptor as it is; there is no fallback here as
    // there is for outputTensor.
    int32_t secondOutputTensor = -1;
    int32_t outputCount = 1;

    // Appends exact binary16 values to the blob; returns their offset.
    int32_t addWeights(const std::vector<float>& values) {
        // Offsets count 16-bit values, not bytes, and are taken before appending. Twelve weights
        // followed by three biases in an empty blob give the offsets 0 and 12.
        const int32_t offset = static_cast<int32_t>(blob.size());
        for (uint16_t h : exactHalves(values)) blob.push_back(h);
        return offset;
    }

    // Resolves the output index at the time of the call, so tensors added later are not seen by a
    // descriptor already made. The literal 0 after the blob size is the input index: each model in
    // these tests takes its input in tensor 0.
    ModelDescriptor descriptor() const {
        const int32_t last = static_cast<int32_t>(tensors.size()) - 1;
        return {tensors.data(), static_cast<int32_t>(tensors.size()), ops.data(), static_cast<int32_t>(ops.size()),
                blob.data(), static_cast<int32_t>(blob.size()), 0, outputTensor >= 0 ? outputTensor : last,
                secondOutputTensor, outputCount};
    }
};

// ASSERT_EQ needs a function returning void and leaves just this helper. On a size mismatch the
// copy is skipped, so nothing is written past the tensor, but the calling test goes on with the
// failure recorded.
void writeInput(Network& net, const std::vector<float>& values) {
    const TensorShape& shape = net.tensorShape(net.inputIndex());
    ASSERT_EQ(static_cast<int64_t>(values.size()), elementsOf(shape)) << describe(shape);
    std::copy(values.begin(), values.end(), net.tensorData(net.inputIndex()));
}

// Returns a copy, so values read before a second run or a reload stay comparable afterwards. The
// element count comes from the tensor's shape, so the index must be one the loaded model has.
std::vector<float> readTensor(Network& net, int32_t index) {
    const float* data = net.tensorData(index);
    return std::vector<float>(data, data + elementsOf(net.tensorShape(index)));
}

// A one-op model from tensor 0 to tensor 1.
TinyModel oneOpModel(TensorShape in, TensorShape out, OpRow row) {
    // outputTensor stays -1, so the descriptor resolves the output to tensor 1, the last one.
    TinyModel model;
    model.tensors = {in, out};
    model.ops = {row};
    return model;
}

// Loads into a fresh network with the default options, under which intermediate tensors may share
// bytes, so it returns the output tensor and nothing else. Tests that inspect other tensors build
// their own Network with everyTensorKept().
std::vector<float> runOnce(const TinyModel& model, const std::vector<float>& input) {
    Network net;
    EXPECT_TRUE(net.load(model.descriptor()));
    writeInput(net, input);
    net.run();
    return readTensor(net, net.outputIndex());
}

// The three index getters answer 0 without a model, and run() has to return with no op table
// behind it. The later tests of failed loads rely on the same behaviour when they call run() after
// a refusal.
TEST(Network, EmptyIsNotLoadedAndRunsHarmlessly) {
    Network net;
    EXPECT_FALSE(net.isLoaded());
    EXPECT_EQ(net.inputIndex(), 0);
    EXPECT_EQ(net.outputIndex(), 0);
    EXPECT_EQ(net.secondOutputIndex(), 0);
    net.run();
    EXPECT_FALSE(net.isLoaded());
}

// Tensors hold zeros between load and the first run. Other tests lean on this: a tensor that still
// reads as zeros after a run is taken as one that no op wrote. The 24 values are 2 x 3 x 4, with a
// batch of 1 that nhwc adds.
TEST(Network, LoadAllocatesZeroedTensorsAndCountsAsLoaded) {
    TinyModel model = oneOpModel(nhwc(2, 3, 4), nhwc(2, 3, 4), opRow(OpKind::Relu, 0, -1, 1));
    Network net;
    EXPECT_TRUE(net.load(model.descriptor()));
    EXPECT_TRUE(net.isLoaded());
    for (int32_t index : {0, 1}) {
        EXPECT_EQ(describe(net.tensorShape(index)), "1x2x3x4");
        EXPECT_TRUE(tensorsIdentical(readTensor(net, index), std::vector<float>(24, 0.0f), net.tensorShape(index)));
    }
}

// The second output index counts when the descriptor declares two outputs; otherwise the getter
// falls back to the first output, so a caller can read both indices without asking how many there
// are.
TEST(Network, SecondOutputFollowsOutputCount) {
    TinyModel model;
    model.tensors = {nhwc(1, 1, 2), nhwc(1, 1, 2), nhwc(1, 1, 2)};
    // Both ops read the input directly, so tensors 1 and 2 are each a possible output and neither
    // depends on the other.
    model.ops = {opRow(OpKind::Relu, 0, -1, 1), opRow(OpKind::Relu6, 0, -1, 2)};
    model.outputTensor = 2;

    struct Case {
        int32_t secondOutputTensor, outputCount, expectedSecond;
    };
    // The first case has no second tensor, the second names tensor 1 but declares one output, and
    // the last declares none: all three fall back to output 2. With a count of 2 the named tensor
    // 1 is returned.
    const Case cases[] = {{-1, 1, 2}, {1, 1, 2}, {1, 2, 1}, {1, 0, 2}};
    for (const Case& c : cases) {
        model.secondOutputTensor = c.secondOutputTensor;
        model.outputCount = c.outputCount;
        Network net;
        net.load(model.descriptor());
        EXPECT_EQ(net.outputIndex(), 2);
        EXPECT_EQ(net.secondOutputIndex(), c.expectedSecond)
            << "secondOutputTensor " << c.secondOutputTensor << ", outputCount " << c.outputCount;
    }
}

// Output 0 is 1*1 + 2*4 + 3*7 + 4*10 + 0.5 = 70.5, output 1 is 80 - 1 = 79 and output 2 is 90 +
// 100 = 190. The three biases differ, so a bias added to the wrong channel shows as well.
TEST(Network, Conv2DReadsStoredWeightsOutputChannelOutermost) {
    // Stored [outC][kh][kw][inC]: for output o, (kx 0, ci 0), (kx 0, ci 1), (kx 1, ci 0), (kx 1, ci 1).
    TinyModel model;
    model.tensors = {nhwc(1, 2, 2), nhwc(1, 1, 3)};
    // The weights would read 1 to 12 in order if the output channel were innermost. A loader that
    // assumed that layout would give output 0 the weights 1, 10, 8 and 6 and the result 69.5
    // instead of 70.5, so the test tells the two layouts apart.
    const int32_t weights = model.addWeights({1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12});
    const int32_t bias = model.addWeights({0.5f, -1, 100});
    model.ops = {opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingValid, 1, 2, weights, bias})};
    EXPECT_TRUE(tensorsIdentical(runOnce(model, {1, 2, 3, 4}), {70.5f, 79, 190}, nhwc(1, 1, 3)));
}

// Same padding here totals (32 - 1) * 2 + 3 - 64 = 1 per axis. The odd one goes after, so nothing
// is padded before and the first window starts on row 0. With the padding before instead, output
// (0, 0) would cover rows 0 and 1 and two columns, giving 2 rather than 9.
TEST(Network, SameStrideTwoConvolutionFrom64To32PadsNothingBefore) {
    TinyModel model;
    model.tensors = {nhwc(64, 64, 1), nhwc(32, 32, 1)};
    const int32_t weights = model.addWeights(std::vector<float>(9, 1.0f));
    const int32_t bias = model.addWeights({0});
    model.ops = {opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{2, 2, kPaddingSame, 3, 3, weights, bias})};
    std::vector<float> input;
    // A pixel holds its row number. With weights of one, a sum therefore tells which rows a window
    // covered and, by its multiple, how many columns: (5, 7) is (10 + 11 + 12) * 3 = 99.
    for (int row = 0; row < 64; ++row) input.insert(input.end(), 64, static_cast<float>(row));
    const std::vector<float> out = runOnce(model, input);
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out[0], 9.0f) << "(0, 0) sums rows 0 to 2, columns 0 to 2";
    EXPECT_EQ(out[31], 6.0f) << "(0, 31) sums rows 0 to 2, columns 62 and 63";
    EXPECT_EQ(out[31 * 32], 375.0f) << "(31, 0) sums rows 62 and 63, columns 0 to 2";
    EXPECT_EQ(out[31 * 32 + 31], 250.0f) << "(31, 31) sums rows 62 and 63, columns 62 and 63";
    EXPECT_EQ(out[5 * 32 + 7], 99.0f) << "(5, 7) sums rows 10 to 12, three columns";
}

// The row padding totals (9 - 1) * 2 + 5 - 18 = 3, split as 1 before and 2 after. The picture is
// one column wide, so four of the five kernel columns fall outside and the middle one meets the
// pixels.
TEST(Network, WideModelDepthwiseFrom18To9RowsPadsOneBefore) {
    TinyModel model;
    model.tensors = {nhwc(18, 1, 1), nhwc(9, 1, 1)};
    const int32_t weights = model.addWeights(std::vector<float>(25, 1.0f));
    const int32_t bias = model.addWeights({0});
    model.ops = {opRow(OpKind::DepthwiseConv2D, 0, -1, 1, WindowFields{2, 2, kPaddingSame, 5, 5, weights, bias})};
    std::vector<float> input;
    // Rows are numbered from 1 so that a skipped first row changes the sum. Output row 0 is 1 + 2
    // + 3 + 4 = 10, and the last one has just three rows left: 16 + 17 + 18 = 51.
    for (int row = 0; row < 18; ++row) input.push_back(static_cast<float>(row + 1));
    // Output row oy sums input rows 2oy - 1 to 2oy + 3 that exist.
    EXPECT_TRUE(tensorsIdentical(runOnce(model, input), {10, 20, 30, 40, 50, 60, 70, 80, 51}, nhwc(9, 1, 1)));
}

// The three kinds that take a bias each accept -1 for none, with results that are plain weighted
// sums. The blob holds the weights alone, so there are no bias values that could be read in its
// place.
TEST(Network, BiasOffsetMinusOneIsAZeroBias) {
    struct Case {
        std::string name;
        OpKind kind;
        TensorShape out;
        std::vector<float> weights;
        std::vector<float> expected;
    };
    const std::vector<float> input = {1, -2, 3};
    // From the input {1, -2, 3}: Conv2D gives 2 * (1 - 2 + 3) = 4, the depthwise op scales channel
    // by channel to {2, -1, -3}, and the transposed one, with a single output channel, adds the
    // three up to 2.
    const Case cases[] = {
        {"Conv2D", OpKind::Conv2D, nhwc(1, 1, 1), {2, 2, 2}, {4}},
        {"DepthwiseConv2D", OpKind::DepthwiseConv2D, nhwc(1, 1, 3), {2, 0.5f, -1}, {2, -1, -3}},
        {"TransposeConv2D", OpKind::TransposeConv2D, nhwc(1, 1, 1), {1, 1, 1}, {2}},
    };
    for (const Case& c : cases) {
        TinyModel model;
        model.tensors = {nhwc(1, 1, 3), c.out};
        const int32_t weights = model.addWeights(c.weights);
        model.ops = {opRow(c.kind, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 1, 1, weights, -1})};
        EXPECT_TRUE(tensorsIdentical(runOnce(model, input), c.expected, c.out)) << c.name;
    }
}

TEST(Network, TransposeConvolutionScattersEachInputPixel) {
    // 2x3 pixels of 2 channels to 4x6: output (2iy + ky, 2ix + kx) is the bias
    // plus input pixel (iy, ix) dotted with the weights of tap (ky, kx).
    TinyModel model;
    model.tensors = {nhwc(2, 3, 2), nhwc(4, 6, 1)};
    const std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8};  // [1][2][2][2]
    const int32_t weights = model.addWeights(w);
    const int32_t bias = model.addWeights({0.25f});
    // Padding 1 and activation Relu in the row are not read.
    model.ops = {opRow(OpKind::TransposeConv2D, 0, -1, 1, WindowFields{2, 2, 1, 2, 2, weights, bias}, kActRelu)};
    // Six pixels of two channels, row by row. Output (0, 0) is 0.25 + 1*1 - 1*2 = -0.75; the
    // expected values keep such negatives, which is how the test shows that the row's Relu has no
    // effect.
    const std::vector<float> input = {1, -1, 2, 0, -3, 1, 0.5f, 2, -2, -2, 1, 1};
    std::vector<float> expected(24);
    for (int iy = 0; iy < 2; ++iy) {
        for (int ix = 0; ix < 3; ++ix) {
            for (int ky = 0; ky < 2; ++ky) {
                for (int kx = 0; kx < 2; ++kx) {
                    const float* x = &input[(iy * 3 + ix) * 2];
                    const float* tap = &w[(ky * 2 + kx) * 2];
                    // A plain assignment is enough because the 2x2 kernel equals the stride: no
                    // two input pixels reach the same output, and the four loops fill each of the
                    // 24 places once. A larger kernel would need the contributions added up.
                    expected[(2 * iy + ky) * 6 + 2 * ix + kx] = 0.25f + (x[0] * tap[0] + x[1] * tap[1]);
                }
            }
        }
    }
    EXPECT_TRUE(tensorsIdentical(runOnce(model, input), expected, nhwc(4, 6, 1)));
}

// The full result would be (1 - 1) * 2 + 3 = 3 rows and columns, one more than the output has. The
// input 2 times the taps 1, 2, 4 and 5 gives {2, 4, 8, 10}; cropping before instead would have
// used 5, 6, 8 and 9.
TEST(Network, TransposeConvolutionCropsTapsPastTheOutput) {
    // 3x3 kernel, stride 2, 1x1 -> 2x2: total crop 1 goes after, so output
    // (oy, ox) takes tap (oy, ox) and the third row and column fall away.
    TinyModel model;
    model.tensors = {nhwc(1, 1, 1), nhwc(2, 2, 1)};
    const int32_t weights = model.addWeights({1, 2, 3, 4, 5, 6, 7, 8, 9});
    model.ops = {opRow(OpKind::TransposeConv2D, 0, -1, 1, WindowFields{2, 2, 1, 3, 3, weights, -1})};
    EXPECT_TRUE(tensorsIdentical(runOnce(model, {2}), {2, 4, 8, 10}, nhwc(2, 2, 1)));
}

TEST(Network, ResizeRowsChooseMethodAndFlags) {
    struct Case {
        std::string name;
        int32_t alignCorners, halfPixelCenters, method;
        std::vector<float> expected;
    };
    // Doubling two rows makes the scale 0.5. Without flags the sample positions are 0, 0.5, 1 and
    // 1.5, the last one clamped to the final row: 2, 4, 6, 6. Half-pixel centres give -0.25, 0.25,
    // 0.75 and 1.25, so both ends clamp and the middle gives 3 and 5. Nearest repeats each input
    // row twice.
    const Case cases[] = {
        {"method 0, no flags: bilinear at output * scale", 0, 0, 0, {2, 4, 6, 6}},
        {"method 0, half-pixel centres", 0, 1, 0, {2, 3, 5, 6}},
        {"method 2 is bilinear too", 0, 1, 2, {2, 3, 5, 6}},
        {"method 1 is nearest whatever the flags", 1, 1, 1, {2, 2, 6, 6}},
    };
    for (const Case& c : cases) {
        const TinyModel model = oneOpModel(nhwc(2, 1, 1), nhwc(4, 1, 1),
                                           opRow(OpKind::Resize, 0, -1, 1, ResizeFields{c.alignCorners, c.halfPixelCenters, c.method}));
        EXPECT_TRUE(tensorsIdentical(runOnce(model, {2, 6}), c.expected, nhwc(4, 1, 1))) << c.name;
    }
}

// The divisor is the number of taps inside the picture, not the window size. The corner is (1 + 2
// + 4 + 5) / 4 = 3 where dividing by 9 would give 1.33; the top edge is 21 / 6 = 3.5 and the
// centre 45 / 9 = 5.
TEST(Network, AveragePoolRowDividesCornersByTheirInsideTaps) {
    // The last two window fields are the weight and bias offsets. A pool has neither, and since
    // the blob is empty here, load must accept the row without checking those offsets against it.
    const TinyModel model = oneOpModel(nhwc(3, 3, 1), nhwc(3, 3, 1),
                                       opRow(OpKind::AveragePool2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 3, 3, 0, 0}));
    EXPECT_TRUE(tensorsIdentical(runOnce(model, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7},
                                 nhwc(3, 3, 1)));
}

// The values can be followed by hand. The channel means of the input are {4, 5}; Mul scales the
// pixels by them and Add puts the input back on top, so the first pixel {1, 2} becomes {4, 10} and
// then {5, 12}.
TEST(Network, ChainOfOpsWithBroadcastPadPoolReshapeAndConcat) {
    TinyModel model;
    model.tensors = {
        nhwc(2, 2, 2),  // 0 input
        nhwc(1, 1, 2),  // 1 GlobalAveragePool
        nhwc(2, 2, 2),  // 2 Mul(input, pooled): per-channel broadcast
        nhwc(2, 2, 2),  // 3 Add(2, input)
        nhwc(3, 2, 2),  // 4 Pad one row before
        nhwc(2, 1, 2),  // 5 MaxPool 2x2 stride 2 Same
        {1, 1, 4, 1},   // 6 Reshape to a list
        {1, 1, 6, 1},   // 7 Concat(6, 1) on axis 1
    };
    // Rows run in table order, so an op must come after the ones that write its operands. The pool
    // sees three rows at stride 2 and pads one after: its first window covers the zero row and {5,
    // 12, 15, 24}, giving {15, 24}, and its second has the last row alone, giving {35, 48}.
    model.ops = {
        opRow(OpKind::GlobalAveragePool, 0, -1, 1),
        opRow(OpKind::Mul, 0, 1, 2),
        opRow(OpKind::Add, 2, 0, 3),
        opRow(OpKind::Pad, 3, -1, 4, PadFields{1, 0, 0, 0, 0, 0}),
        opRow(OpKind::MaxPool2D, 4, -1, 5, WindowFields{2, 2, kPaddingSame, 2, 2, 0, 0}),
        opRow(OpKind::Reshape, 5, -1, 6),
        opRow(OpKind::Concat, 6, 1, 7, ConcatFields{1}),
    };
    model.outputTensor = 7;
    // Tensor 1 is an intermediate result, read by both Mul and Concat, and also a declared output,
    // so its values {4, 5} must still be there at the end of the run.
    model.secondOutputTensor = 1;
    model.outputCount = 2;
    Network net;
    net.load(model.descriptor(), everyTensorKept());  // intermediate tensors are looked at
    writeInput(net, {1, 2, 3, 4, 5, 6, 7, 8});
    net.run();
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), {4, 10, 12, 20, 20, 30, 28, 40}, nhwc(2, 2, 2)));
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 4), {0, 0, 0, 0, 5, 12, 15, 24, 25, 36, 35, 48}, nhwc(3, 2, 2)));
    // Concat appends the two pooled means to the four values of the reshaped list, 4 + 2 = 6, in
    // operand order: the list first even though the means were computed earlier.
    EXPECT_TRUE(tensorsIdentical(readTensor(net, net.outputIndex()), {15, 24, 35, 48, 4, 5}, {1, 1, 6, 1}));
    EXPECT_TRUE(tensorsIdentical(readTensor(net, net.secondOutputIndex()), {4, 5}, nhwc(1, 1, 2)));
}

// The input holds values below, at and above the clamps. In the rows with two operands both are
// tensor 0, so reading one tensor twice must work, and the fused activation applies to the result,
// not to the operands: 7 + 7 = 14 is cut to 6, while -4 * -4 = 16 passes Relu.
TEST(Network, ElementwiseRowsAndFusedActivations) {
    struct Case {
        std::string name;
        OpRow row;
        std::vector<float> expected;
    };
    const std::vector<float> input = {-4, -1, 0, 2, 7};
    // HardSwish is x times x + 3 clamped to 0..6, times a sixth. At -4 the clamp gives 0 and the
    // product is -0. At 2 the bits are those of 10 times the float nearest to a sixth, one step
    // above the float nearest to 5/3, so a kernel that divided by 6 would not match.
    const Case cases[] = {
        {"Relu", opRow(OpKind::Relu, 0, -1, 1), {0, 0, 0, 2, 7}},
        {"Relu6", opRow(OpKind::Relu6, 0, -1, 1), {0, 0, 0, 2, 6}},
        {"HardSwish", opRow(OpKind::HardSwish, 0, -1, 1),
         {-0.0f, floatFromBits(0xBEAAAAAB), 0, floatFromBits(0x3FD55556), 7}},
        {"Add with itself, fused Relu6", opRow(OpKind::Add, 0, 0, 1, {}, kActRelu6), {0, 0, 0, 4, 6}},
        {"Mul with itself, fused Relu", opRow(OpKind::Mul, 0, 0, 1, {}, kActRelu), {16, 1, 0, 4, 49}},
    };
    for (const Case& c : cases) {
        const TinyModel model = oneOpModel(nhwc(1, 1, 5), nhwc(1, 1, 5), c.row);
        EXPECT_TRUE(tensorsIdentical(runOnce(model, input), c.expected, nhwc(1, 1, 5))) << c.name;
    }
}

// Load folds a stand-alone Relu, Relu6 or HardSwish into the op producing its input when
// nobody else can see that input; where something can, the input must keep
// the values before the activation. Weights 1 and -1 on channels (2, 3) with
// bias 0.5 give the producer's values {-0.5, 1.5, 7.5} below.
TEST(Network, StandAloneActivationsFoldOnlyWhereTheirInputIsPrivate) {
    // Each case describes a small graph: a producer writing tensor 1, a stand-alone activation
    // from 1 to 2, and one of two ways in which tensor 1 can be seen elsewhere. Whether load
    // folded or not, the activated values have to be the same.
    struct Case {
        std::string name;
        OpKind producer;
        OpKind activation;
        int32_t producerActivation;
        bool secondReader;     // an Add also reads the producer's output
        bool producerVisible;  // the producer's output is the network's second output
        std::vector<float> activated;
    };
    const std::vector<float> before = {-0.5f, 1.5f, 7.5f};
    // The case with Relu6 already in the producer guards the combination of two activations:
    // putting Relu in place of Relu6 would let 7.5 through where 6 is due. The HardSwish products
    // are written in the order clamp first, then a sixth, because another order may round to other
    // bits. For 7.5 the clamp turns 10.5 into 6.
    const Case cases[] = {
        {"Conv2D, Relu", OpKind::Conv2D, OpKind::Relu, kActNone, false, false, {0, 1.5f, 7.5f}},
        {"Conv2D, Relu6", OpKind::Conv2D, OpKind::Relu6, kActNone, false, false, {0, 1.5f, 6}},
        {"Conv2D with unknown activation code, Relu", OpKind::Conv2D, OpKind::Relu, 7, false, false,
         {0, 1.5f, 7.5f}},
        {"Conv2D already Relu6, Relu", OpKind::Conv2D, OpKind::Relu, kActRelu6, false, false, {0, 1.5f, 6}},
        {"Conv2D read twice, Relu", OpKind::Conv2D, OpKind::Relu, kActNone, true, false, {0, 1.5f, 7.5f}},
        {"Conv2D visible, Relu6", OpKind::Conv2D, OpKind::Relu6, kActNone, false, true, {0, 1.5f, 6}},
        {"Conv2D, HardSwish", OpKind::Conv2D, OpKind::HardSwish, kActNone, false, false,
         {(-0.5f * 2.5f) * kOneSixth, (1.5f * 4.5f) * kOneSixth, (7.5f * 6) * kOneSixth}},
        {"Add, Relu6", OpKind::Add, OpKind::Relu6, kActNone, false, false, {0, 1.5f, 6}},
        {"Add read twice, Relu", OpKind::Add, OpKind::Relu, kActNone, true, false, {0, 1.5f, 7.5f}},
    };
    for (const Case& c : cases) {
        TinyModel model;
        // 0 input, 1 producer, 2 activation, 3 Add(1, 2) or unused
        model.tensors = {nhwc(3, 1, 2), nhwc(3, 1, 1), nhwc(3, 1, 1), nhwc(3, 1, 1)};
        // Weighted by 1 and -1 with bias 0.5, the pixel (1.5, 2.5) gives -0.5, (3.5, 2.5) gives
        // 1.5 and (9.5, 2.5) gives 7.5. The values lie below 0, within 0..6 and above 6, so Relu,
        // Relu6 and no activation give three different results.
        std::vector<float> input = {1.5f, 2.5f, 3.5f, 2.5f, 9.5f, 2.5f};
        if (c.producer == OpKind::Conv2D) {
            const int32_t weights = model.addWeights({1, -1});
            const int32_t bias = model.addWeights({0.5f});
            model.tensors[0] = nhwc(3, 1, 2);
            model.ops.push_back(opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 1, 1, weights, bias}, c.producerActivation));
        } else {
            // Add needs operands of the output's shape, so this branch changes the input to one
            // channel. Its values are half of those wanted, and both producers end up with the
            // same tensor 1.
            model.tensors[0] = nhwc(3, 1, 1);
            input = {-0.25f, 0.75f, 3.75f};  // doubled by adding it to itself
            model.ops.push_back(opRow(OpKind::Add, 0, 0, 1, {}, c.producerActivation));
        }
        model.ops.push_back(opRow(c.activation, 1, -1, 2));
        // This Add reads tensor 1 after the activation has run. If the activation had been folded
        // into the producer, the sum would be taken from activated values.
        if (c.secondReader) model.ops.push_back(opRow(OpKind::Add, 1, 2, 3));
        // Set explicitly because tensor 3 is part of every case, even where no op writes it, and
        // would otherwise be picked as the output.
        model.outputTensor = 2;
        if (c.producerVisible) {
            model.secondOutputTensor = 1;
            model.outputCount = 2;
        }
        Network net;
        // Loaded with the default options, so the folding is tested together with planned memory,
        // where a wrong lifetime for tensor 1 would show too.
        net.load(model.descriptor());
        writeInput(net, input);
        net.run();
        EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), c.activated, nhwc(3, 1, 1))) << c.name;
        // Tensor 1 is looked at just where the graph keeps it: as a declared output, or as an
        // operand of the last op, after which nothing runs that could take its bytes. In the other
        // cases it is private to load, and its contents mean nothing.
        if (c.secondReader || c.producerVisible) {
            const std::vector<float> producerValues =
                c.producerActivation == kActNone ? before : std::vector<float>{0, 1.5f, 6};
            EXPECT_TRUE(tensorsIdentical(readTensor(net, 1), producerValues, nhwc(3, 1, 1)))
                << c.name << ": the producer's own output is read elsewhere and must keep its values";
        }
        if (c.secondReader) {
            std::vector<float> sums(3);
            // Adds the values before and after the activation. With Relu the sums are {-0.5, 3,
            // 15}; had the activation leaked into tensor 1 the first would be 0.
            for (int i = 0; i < 3; ++i) sums[i] = before[i] + c.activated[i];
            EXPECT_TRUE(tensorsIdentical(readTensor(net, 3), sums, nhwc(3, 1, 1))) << c.name;
        }
    }
}

// Load folds a residual Add into the pointwise convolution producing one of
// its operands when nobody else can see that operand and the other one is
// final by then. A = conv(1, -1) + 0.5 gives {-0.5, 1.5, 7.5}, B = conv(0, -1)
// + 1 gives {-1.5, -1.5, -1.5}; their sum is {-2, 0, 6}. A folded operand's
// own tensor is never written (zeros), one that is read elsewhere keeps A.
TEST(Network, ResidualAddsFoldOnlyWhereTheOperandIsPrivateAndTheOtherIsReady) {
    // The order of the two convolutions in the op table, which decides whose result is already
    // final when the other one runs. An Add can join the later convolution, since just that one
    // finds the other operand written.
    enum Order { BThenA, AThenB };
    struct Case {
        std::string name;
        Order order;
        bool convFirst;   // Add(A, B) rather than Add(B, A)
        bool aReadAgain;  // a Relu also reads A
        int32_t addActivation;
        std::vector<float> sum;
        std::vector<float> tensorA;
        std::vector<float> tensorB;
    };
    const std::vector<float> a = {-0.5f, 1.5f, 7.5f};
    const std::vector<float> b = {-1.5f, -1.5f, -1.5f};
    const std::vector<float> zeros = {0, 0, 0};
    // The expected tensors tell which fold took place, not merely that the sum is right. With A
    // first, A is not yet able to read B, so the fold goes to B. In the last case A is private no
    // longer and B runs too early to read A, so both keep their values. Relu6 turns the sum {-2,
    // 0, 6} into {0, 0, 6}.
    const Case cases[] = {
        {"A folds, its result first", BThenA, true, false, kActNone, {-2, 0, 6}, zeros, b},
        {"A folds, its result second", BThenA, false, false, kActNone, {-2, 0, 6}, zeros, b},
        {"A folds with the Add's Relu6", BThenA, true, false, kActRelu6, {0, 0, 6}, zeros, b},
        {"B is written after A: B folds instead", AThenB, true, false, kActNone, {-2, 0, 6}, a, zeros},
        {"A read again, B written before A: nothing folds", BThenA, true, true, kActNone, {-2, 0, 6}, a, b},
    };
    for (const Case& c : cases) {
        TinyModel model;
        // 0 input, 1 A, 2 B, 3 the sum, 4 relu(A)
        model.tensors = {nhwc(3, 1, 2), nhwc(3, 1, 1), nhwc(3, 1, 1), nhwc(3, 1, 1), nhwc(3, 1, 1)};
        // Four blocks in one blob, at the offsets 0, 2, 3 and 5. B's weights ignore channel 0, and
        // channel 1 is 2.5 in all three pixels, which makes B the constant -2.5 + 1 = -1.5.
        const int32_t weightsA = model.addWeights({1, -1});
        const int32_t biasA = model.addWeights({0.5f});
        const int32_t weightsB = model.addWeights({0, -1});
        const int32_t biasB = model.addWeights({1});
        const OpRow convA = opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 1, 1, weightsA, biasA});
        const OpRow convB = opRow(OpKind::Conv2D, 0, -1, 2, WindowFields{1, 1, kPaddingSame, 1, 1, weightsB, biasB});
        model.ops = c.order == BThenA ? std::vector<OpRow>{convB, convA} : std::vector<OpRow>{convA, convB};
        // The operand order is varied because the convolution's result may be either operand of
        // the Add, and a fold has to recognise it in both places.
        model.ops.push_back(c.convFirst ? opRow(OpKind::Add, 1, 2, 3, {}, c.addActivation)
                                        : opRow(OpKind::Add, 2, 1, 3, {}, c.addActivation));
        if (c.aReadAgain) model.ops.push_back(opRow(OpKind::Relu, 1, -1, 4));
        // Tensor 4 is the last one whether or not the Relu is present, so the sum has to be named
        // as the output.
        model.outputTensor = 3;
        Network net;
        net.load(model.descriptor(), everyTensorKept());  // intermediate tensors are looked at
        writeInput(net, {1.5f, 2.5f, 3.5f, 2.5f, 9.5f, 2.5f});
        net.run();
        EXPECT_TRUE(tensorsIdentical(readTensor(net, 3), c.sum, nhwc(3, 1, 1))) << c.name;
        // Reading zeros as proof of a fold depends on two things: load zeroes the tensors, and
        // keepEveryTensor stops another tensor from using the same bytes. A and B have no zero
        // values of their own, so a written tensor cannot be mistaken for a folded one.
        EXPECT_TRUE(tensorsIdentical(readTensor(net, 1), c.tensorA, nhwc(3, 1, 1))) << c.name << ": A";
        EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), c.tensorB, nhwc(3, 1, 1))) << c.name << ": B";
    }
}

// Load folds a zero Pad into the Valid window that reads it, as the window's
// padding, where skipping the Pad's zeros gives the same bits: not when a
// bias is -0, since -0 + 0 is +0 and a skipped tap would leave -0. A 3x3
// stride 2 depthwise window of ones over a 4x4 picture padded by one all
// round.
TEST(Network, ZeroPadsFoldIntoTheirWindowUnlessABiasIsMinusZero) {
    std::vector<float> oneToSixteen;
    for (int i = 1; i <= 16; ++i) oneToSixteen.push_back(static_cast<float>(i));
    struct Case {
        std::string name;
        float bias;
        std::vector<float> input;
        std::vector<float> expected;
        bool padWritten;
    };
    // With bias 0.5 the first window meets four pixels, 1 + 2 + 5 + 6 + 0.5 = 14.5, and the last
    // one nine, 99.5. In the other case the three windows that touch the padding add +0 to -0 and
    // give +0, while the last covers picture pixels alone and stays -0. Skipping the zeros would
    // make all four -0.
    const Case cases[] = {
        {"bias 0.5: folds", 0.5f, oneToSixteen, {14.5f, 30.5f, 57.5f, 99.5f}, false},
        {"bias -0 over -0: the Pad stays", -0.0f, std::vector<float>(16, -0.0f), {0, 0, 0, -0.0f}, true},
    };
    for (const Case& c : cases) {
        TinyModel model;
        model.tensors = {nhwc(4, 4, 1), nhwc(6, 6, 1), nhwc(2, 2, 1)};
        const int32_t weights = model.addWeights(std::vector<float>(9, 1.0f));
        const int32_t bias = model.addWeights({c.bias});
        // The Pad row states the padding before, one row and one column; what lies after follows
        // from the shapes, 6 - 1 - 4 = 1. The window has to be Valid for the padding to be the
        // Pad's alone: (6 - 3) / 2 + 1 gives 2 positions per axis.
        model.ops = {opRow(OpKind::Pad, 0, -1, 1, PadFields{1, 0, 1, 0, 0, 0}),
                     opRow(OpKind::DepthwiseConv2D, 1, -1, 2, WindowFields{2, 2, kPaddingValid, 3, 3, weights, bias})};
        model.outputTensor = 2;
        Network net;
        net.load(model.descriptor(), everyTensorKept());  // intermediate tensors are looked at
        writeInput(net, c.input);
        net.run();
        EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), c.expected, nhwc(2, 2, 1))) << c.name;
        const std::vector<float> pad = readTensor(net, 1);
        // The sign bit is tested as well because -0 compares equal to 0. In the second case the
        // picture is all -0, so a comparison with 0 alone would take the written Pad for an
        // untouched one.
        const bool padWritten = std::any_of(pad.begin(), pad.end(), [](float v) { return std::signbit(v) || v != 0; });
        EXPECT_EQ(padWritten, c.padWritten) << c.name;
    }
}

// A row whose kind is outside the known range is skipped both by load's checks and by run. Load
// accepts indices of 99 in a model of three tensors, the Relu between the skipped rows still runs,
// and tensor 2, named as output by two of them, keeps its zeros.
TEST(Network, KindsZeroAndAbove16DoNothing) {
    TinyModel model;
    model.tensors = {nhwc(1, 1, 3), nhwc(1, 1, 3), nhwc(1, 1, 3)};
    model.ops = {
        opRow(OpKind::None, 0, -1, 2),
        opRow(OpKind::Relu, 0, -1, 1),
        {17, 0, -1, 2, 0, {}},
        {-3, 99, 99, 99, 0, {}},  // indices of a do-nothing row are never read
    };
    model.outputTensor = 1;
    Network net;
    net.load(model.descriptor(), everyTensorKept());  // intermediate tensors are looked at
    EXPECT_TRUE(net.isLoaded());
    writeInput(net, {-1, 2, -3});
    net.run();
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 1), {0, 2, 0}, nhwc(1, 1, 3)));
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), {0, 0, 0}, nhwc(1, 1, 3)));
}

// The second model differs in tensor count, tensor size, op count and output index, so anything
// left over from the first would show.
TEST(Network, LoadingAgainReplacesEverything) {
    TinyModel first = oneOpModel(nhwc(1, 1, 2), nhwc(1, 1, 2), opRow(OpKind::Relu, 0, -1, 1));
    TinyModel second;
    second.tensors = {nhwc(1, 1, 3), nhwc(1, 1, 3), nhwc(1, 1, 3)};
    second.ops = {opRow(OpKind::Relu6, 0, -1, 1), opRow(OpKind::Add, 1, 1, 2)};

    Network net;
    net.load(first.descriptor());
    writeInput(net, {5, -5});
    net.run();
    ASSERT_TRUE(tensorsIdentical(readTensor(net, 1), {5, 0}, nhwc(1, 1, 2)));

    net.load(second.descriptor());
    EXPECT_EQ(describe(net.tensorShape(0)), "1x1x1x3");
    EXPECT_EQ(net.outputIndex(), 2);
    // Before any run all three tensors must read as zeros, though the first model left 5 in the
    // same network. This is the state that a first load gives.
    for (int32_t index : {0, 1, 2}) {
        EXPECT_TRUE(tensorsIdentical(readTensor(net, index), {0, 0, 0}, nhwc(1, 1, 3))) << "tensor " << index;
    }
    writeInput(net, {7, -1, 2});
    net.run();
    // Relu6 gives {6, 0, 2} and adding that to itself {12, 0, 4}. Tensor 1 is not checked, since
    // with the default options its bytes may be reused.
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 2), {12, 0, 4}, nhwc(1, 1, 3)));
}

// A caller may fetch tensor pointers once after load and keep them: run must neither move the
// buffers nor carry state from one run to the next. The second input is far from the first so that
// stale values could not pass.
TEST(Network, RunsRepeatOnTheSameBuffers) {
    const TinyModel model = oneOpModel(nhwc(1, 1, 2), nhwc(1, 1, 2), opRow(OpKind::Sigmoid, 0, -1, 1));
    Network net;
    net.load(model.descriptor());
    float* const outputBefore = net.tensorData(1);
    writeInput(net, {0, 0});
    net.run();
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 1), {0.5f, 0.5f}, nhwc(1, 1, 2)));
    writeInput(net, {100, -100});
    net.run();
    EXPECT_EQ(net.tensorData(1), outputBefore);
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 1), {1, 0}, nhwc(1, 1, 2)));
}

// One graph holds all sixteen op kinds, with Conv2D both as a 3x3 and as a 1x1 window, so run is
// covered for every kind at once. Whatever scratch space a kernel needs has to be set aside during
// load.
TEST(Network, EveryKindRunsWithoutAllocating) {
    TinyModel model;
    model.tensors = {
        nhwc(4, 4, 2),   // 0 input
        nhwc(4, 4, 4),   // 1 Conv2D 3x3
        nhwc(2, 2, 4),   // 2 DepthwiseConv2D 3x3 stride 2
        nhwc(2, 2, 4),   // 3 HardSwish
        nhwc(2, 2, 4),   // 4 Relu
        nhwc(2, 2, 4),   // 5 Relu6
        nhwc(2, 2, 4),   // 6 Sigmoid
        nhwc(2, 2, 4),   // 7 Add
        nhwc(1, 1, 4),   // 8 GlobalAveragePool
        nhwc(2, 2, 4),   // 9 Mul, per-channel broadcast
        nhwc(2, 2, 4),   // 10 AveragePool2D
        nhwc(1, 1, 4),   // 11 MaxPool2D
        nhwc(4, 4, 4),   // 12 Resize
        nhwc(5, 5, 4),   // 13 Pad
        {1, 1, 100, 1},  // 14 Reshape
        {1, 1, 104, 1},  // 15 Concat
        nhwc(4, 4, 1),   // 16 TransposeConv2D
        nhwc(4, 4, 4),   // 17 Conv2D 1x1
    };
    std::vector<float> convWeights(4 * 9 * 2);
    // The weights cycle through -2 to 2, so the convolution yields both signs ahead of its Relu.
    // There are 4 outputs * 9 taps * 2 inputs = 72 of them.
    for (std::size_t i = 0; i < convWeights.size(); ++i) convWeights[i] = static_cast<float>(i % 5) - 2.0f;
    const int32_t conv = model.addWeights(convWeights);
    const int32_t depthwise = model.addWeights(std::vector<float>(9 * 4, 0.5f));
    const int32_t transpose = model.addWeights(std::vector<float>(4 * 4, 0.25f));
    const int32_t pointwise = model.addWeights(std::vector<float>(16, 0.125f));
    model.ops = {
        opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 3, 3, conv, -1}, kActRelu),
        opRow(OpKind::DepthwiseConv2D, 1, -1, 2, WindowFields{2, 2, kPaddingSame, 3, 3, depthwise, -1}, kActRelu6),
        opRow(OpKind::HardSwish, 2, -1, 3),
        opRow(OpKind::Relu, 3, -1, 4),
        opRow(OpKind::Relu6, 4, -1, 5),
        opRow(OpKind::Sigmoid, 5, -1, 6),
        opRow(OpKind::Add, 6, 2, 7),
        opRow(OpKind::GlobalAveragePool, 7, -1, 8),
        opRow(OpKind::Mul, 7, 8, 9),
        opRow(OpKind::AveragePool2D, 9, -1, 10, WindowFields{1, 1, kPaddingSame, 2, 2, 0, 0}),
        opRow(OpKind::MaxPool2D, 10, -1, 11, WindowFields{2, 2, kPaddingSame, 2, 2, 0, 0}),
        opRow(OpKind::Resize, 9, -1, 12, ResizeFields{0, 1, 0}),
        opRow(OpKind::Pad, 12, -1, 13, PadFields{1, 0, 1, 0, 0, 0}),
        opRow(OpKind::Reshape, 13, -1, 14),
        opRow(OpKind::Concat, 14, 11, 15, ConcatFields{1}),
        opRow(OpKind::TransposeConv2D, 2, -1, 16, WindowFields{2, 2, 1, 2, 2, transpose, -1}),
        opRow(OpKind::Conv2D, 12, -1, 17, WindowFields{1, 1, kPaddingValid, 1, 1, pointwise, -1}),
    };
    // Neither output is the last tensor: 15 and 16 are declared, while 17 is written by the final
    // op and read by none.
    model.outputTensor = 15;
    model.secondOutputTensor = 16;
    model.outputCount = 2;
    Network net;
    net.load(model.descriptor(), everyTensorKept());  // intermediate tensors are looked at
    std::vector<float> input(32);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 0.125f - 2.0f;
    writeInput(net, input);

    // Counting begins after load and after the input is written, both of which may allocate. The
    // first run is counted along with the second, so storage created lazily on first use would
    // fail the test too.
    startCountingAllocations();
    net.run();
    net.run();
    // Counting must stop before the tensors are read, because readTensor builds vectors.
    EXPECT_EQ(stopCountingAllocations(), 0);

    // Every tensor was written, and with finite values.
    for (int32_t index = 1; index < 18; ++index) {
        for (float v : readTensor(net, index)) ASSERT_TRUE(std::isfinite(v)) << "tensor " << index;
    }
    // The per-channel mean of tensor 7 scales it (Mul by the pooled vector).
    const std::vector<float> added = readTensor(net, 7);
    const std::vector<float> pooled = readTensor(net, 8);
    const std::vector<float> scaled = readTensor(net, 9);
    // Channels are innermost, so i % 4 is the channel of element i and picks its mean. The
    // equality is exact: one product of two floats, rounded the same way here and in the kernel.
    for (std::size_t i = 0; i < scaled.size(); ++i) EXPECT_EQ(scaled[i], added[i] * pooled[i % 4]) << "index " << i;
}

// Memory running out at any allocation of a load: the network then does not
// count as loaded (a worker would otherwise run half a network on every
// frame), and a later load that succeeds computes as a first one would.
TEST(Network, ALoadThatRunsOutOfMemoryAnywhereLeavesNothingLoaded) {
    TinyModel model;
    model.tensors = {nhwc(2, 2, 3), nhwc(2, 2, 3), nhwc(2, 2, 3), nhwc(2, 2, 3)};
    const int32_t weights = model.addWeights(std::vector<float>(9, 0.5f));
    const int32_t bias = model.addWeights({1, 2, 3});
    model.ops = {opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 1, 1, weights, bias}),
                 opRow(OpKind::Relu, 1, -1, 2),
                 opRow(OpKind::Conv2D, 2, -1, 3, WindowFields{1, 1, kPaddingSame, 1, 1, weights, bias})};
    // Inputs of 0.25 give 3 * 0.25 * 0.5 = 0.375 plus the biases, {1.375, 2.375, 3.375} per pixel.
    // Relu leaves these as they are, and the second convolution turns them into {4.5625, 5.5625,
    // 6.5625}.
    const std::vector<float> input(12, 0.25f);
    Network reference;
    ASSERT_TRUE(reference.load(model.descriptor()));
    writeInput(reference, input);
    reference.run();
    const std::vector<float> expected = readTensor(reference, 3);

    Network net;
    // Starting from a loaded network makes the first failure prove that the old model is dropped
    // as well, rather than still counting as loaded.
    ASSERT_TRUE(net.load(model.descriptor()));  // a network loaded before: reloading over it
    int failures = 0;
    // Each round lets one more allocation succeed, so the failure moves step by step through the
    // whole load until a round gets by without one. The bound of 1000 ends the loop if that never
    // happens.
    for (int successes = 0; successes < 1000; ++successes) {
        failAllocationAfter(successes);
        bool threw = false;
        try {
            net.load(model.descriptor());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Disarmed before the checks, since these may allocate for their messages. The result
        // tells whether the failure was hit: fired without an exception would mean that load
        // swallowed it, and an exception without it would come from elsewhere.
        const bool fired = disarmAllocationFailure();
        EXPECT_EQ(threw, fired) << "after " << successes << " allocations";
        if (!threw) break;
        ++failures;
        EXPECT_FALSE(net.isLoaded()) << "a load that failed after " << successes << " allocations";
        net.run();  // harmless: nothing to run
    }
    // A lower bound, not the exact number, so that load may allocate more without breaking the
    // test; it guards against a loop that ends after testing next to nothing.
    EXPECT_GE(failures, 6) << "a failure at every allocation of the load: tensors, op table and weights";
    ASSERT_TRUE(net.isLoaded());
    // The network has just been through all the failed loads, so matching the reference shows that
    // none of them left anything behind that alters a later result.
    writeInput(net, input);
    net.run();
    EXPECT_TRUE(tensorsIdentical(readTensor(net, 3), expected, net.tensorShape(3)));
}

// A kernel height of -1 makes the weight count -1 * 1 * 2 * 2 = -4. This is raised as an exception
// rather than reported by returning false, so callers have to expect both ways of failing.
TEST(Network, NegativeWeightCountIsALengthError) {
    TinyModel model;
    model.tensors = {nhwc(1, 1, 2), nhwc(1, 1, 2)};
    model.ops = {opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, -1, 1, 0, -1})};
    Network net;
    EXPECT_THROW(net.load(model.descriptor()), std::length_error);
}

TEST(Network, WeightCountWrapsIn32Bits) {
    // 65536 * 65536 * 1 * 1 wraps to 0 in 32-bit arithmetic, but the kernel
    // would read all 2^32 weights: refused at load, neither expanded as an
    // empty block nor allocated as a 16 GB one.
    TinyModel model;
    model.tensors = {nhwc(1, 1, 65536), nhwc(1, 1, 65536)};
    // A Same window at stride 1 keeps a 1x1 picture at 1x1 whatever its size, so the row's shapes
    // agree and the weight count is what load has to refuse. Multiplied in 64 bits it is 2^32, far
    // past an empty blob.
    model.ops = {opRow(OpKind::DepthwiseConv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 65536, 1, 0, -1})};
    Network net;
    EXPECT_FALSE(net.load(model.descriptor()));
    EXPECT_FALSE(net.isLoaded());
    EXPECT_NE(net.loadError().find("op 0 (DepthwiseConv2D): weights of 65536 x 1 x 1 x 65536"), std::string::npos)
        << net.loadError();
}

// A small model that uses every kind of field load checks, and copies of it
// with one field broken each. Every copy is refused with a reason that names
// the op (or the descriptor field), over a network that was loaded before,
// which then counts as not loaded and runs nothing.
TEST(Network, LoadRefusesEachBrokenFieldNamingTheOp) {
    TinyModel valid;
    valid.tensors = {
        nhwc(4, 4, 2),   // 0 input
        nhwc(4, 4, 3),   // 1 op 0 Conv2D 1x1
        nhwc(4, 4, 3),   // 2 op 1 DepthwiseConv2D 3x3
        nhwc(4, 4, 3),   // 3 op 2 Add(1, 2)
        nhwc(1, 1, 3),   // 4 op 3 GlobalAveragePool
        nhwc(4, 4, 3),   // 5 op 4 Mul(3, 4), per channel
        nhwc(5, 5, 3),   // 6 op 5 Pad one row and column before
        nhwc(2, 2, 3),   // 7 op 6 AveragePool2D 3x3 stride 2 Valid
        nhwc(4, 4, 3),   // 8 op 7 Resize
        nhwc(4, 4, 6),   // 9 op 8 Concat(8, 5) on the channels
        {1, 1, 96, 1},   // 10 op 9 Reshape
        {1, 1, 96, 1},   // 11 op 10 Sigmoid, the output
        nhwc(4, 4, 1),   // 12 op 11 TransposeConv2D of tensor 7
    };
    // The blocks lie at the offsets 0, 6, 9, 36, 39 and 51, which adds up to 52 values. The
    // reasons expected below quote these numbers.
    const int32_t conv = valid.addWeights(std::vector<float>(6, 0.5f));
    const int32_t convBias = valid.addWeights({1, 2, 3});
    const int32_t depthwise = valid.addWeights(std::vector<float>(27, 0.25f));
    const int32_t depthwiseBias = valid.addWeights({0, 0, 0});
    const int32_t transpose = valid.addWeights(std::vector<float>(12, 1.0f));
    const int32_t transposeBias = valid.addWeights({0.5f});
    // An op's position in this table is the number its reason gives, so inserting a row shifts the
    // expected texts. The ops form one chain, with side branches into Mul and Concat and a
    // transposed convolution at the end that reads the pool's output.
    valid.ops = {
        opRow(OpKind::Conv2D, 0, -1, 1, WindowFields{1, 1, kPaddingSame, 1, 1, conv, convBias}),
        opRow(OpKind::DepthwiseConv2D, 1, -1, 2, WindowFields{1, 1, kPaddingSame, 3, 3, depthwise, depthwiseBias}),
        opRow(OpKind::Add, 1, 2, 3),
        opRow(OpKind::GlobalAveragePool, 3, -1, 4),
        opRow(OpKind::Mul, 3, 4, 5),
        opRow(OpKind::Pad, 5, -1, 6, PadFields{1, 0, 1, 0, 0, 0}),
        opRow(OpKind::AveragePool2D, 6, -1, 7, WindowFields{2, 2, kPaddingValid, 3, 3, 0, 0}),
        opRow(OpKind::Resize, 7, -1, 8, ResizeFields{0, 1, 0}),
        opRow(OpKind::Concat, 8, 5, 9, ConcatFields{3}),
        opRow(OpKind::Reshape, 9, -1, 10),
        opRow(OpKind::Sigmoid, 10, -1, 11),
        opRow(OpKind::TransposeConv2D, 7, -1, 12, WindowFields{2, 2, 0, 2, 2, transpose, transposeBias}),
    };
    valid.outputTensor = 11;
    // Checked first because the offset cases are built around it: six weights from 50 end at 56
    // and three biases from 50 end at 53, both past 52. Another size would change the text they
    // look for.
    ASSERT_EQ(valid.blob.size(), 52u);

    struct Case {
        std::string name;
        // Edits a copy of the valid model in place, through its tables or its descriptor fields.
        std::function<void(TinyModel&)> breakIt;
        std::string reason;
    };
    // Some edits upset more than one row, and the reason is then the first found. Narrowing tensor
    // 10 to 95 affects the Reshape writing it and the Sigmoid reading it, and op 9 is named. A bad
    // tensor shape is reported under the tensor's own number, ahead of the ops that use it.
    const Case cases[] = {
        {"input index past the tensors", [](TinyModel& m) { m.ops[1].input = 13; },
         "op 1 (DepthwiseConv2D): input tensor 13 is not among the 13 tensors"},
        {"negative output index", [](TinyModel& m) { m.ops[3].output = -1; },
         "op 3 (GlobalAveragePool): output tensor -1 is not among"},
        {"second input of an Add past the tensors", [](TinyModel& m) { m.ops[2].input2 = 99; },
         "op 2 (Add): second input tensor 99 is not among"},
        {"weight offset running past the blob", [](TinyModel& m) { m.ops[0].fields.window.weightOffset = 50; },
         "op 0 (Conv2D): weights [50, 56) run past the blob of 52 values"},
        {"negative weight offset", [](TinyModel& m) { m.ops[11].fields.window.weightOffset = -1; },
         "op 11 (TransposeConv2D): weights [-1, 11) run past the blob"},
        {"bias of the output channels past the blob", [](TinyModel& m) { m.ops[1].fields.window.biasOffset = 50; },
         "op 1 (DepthwiseConv2D): bias [50, 53) run past the blob"},
        {"Add of two shapes", [](TinyModel& m) { m.ops[2].input2 = 0; },
         "op 2 (Add): operand 1x4x4x2 is neither the output's shape 1x4x4x3 nor one value per channel"},
        {"Mul operand neither full nor per channel", [](TinyModel& m) { m.ops[4].input2 = 7; },
         "op 4 (Mul): operand 1x2x2x3 is neither"},
        {"Same convolution at stride 2 keeping the size", [](TinyModel& m) { m.ops[0].fields.window.strideX = 2; },
         "op 0 (Conv2D): 4 output columns, but a Same window of 1 at stride 2 over 4 input columns gives 2"},
        {"depthwise window of no rows", [](TinyModel& m) { m.ops[1].fields.window.kernelH = 0; },
         "op 1 (DepthwiseConv2D): window 0 x 3 is not positive"},
        {"Valid pool window taller than its input", [](TinyModel& m) { m.ops[6].fields.window.kernelH = 6; },
         "op 6 (AveragePool2D): 2 output rows, but a Valid window of 6 at stride 2 over 5 input rows gives 0"},
        {"Pad pushing the input past the output", [](TinyModel& m) { m.ops[5].fields.pad.rowsBefore = 2; },
         "op 5 (Pad): input 1x4x4x3 padded by 2, 1, 0 before does not fit in the output 1x5x5x3"},
        {"negative Pad", [](TinyModel& m) { m.ops[5].fields.pad.columnsBefore = -1; }, "op 5 (Pad): padding before 1, -1, 0 is negative"},
        {"Resize to other channels", [](TinyModel& m) { m.ops[7].output = 12; },
         "op 7 (Resize): input channels 3 differ from output channels 1"},
        {"Concat of unequal pixels", [](TinyModel& m) { m.ops[8].input2 = 4; },
         "op 8 (Concat): channels of 1x4x4x3 and 1x1x1x3 do not make 1x4x4x6"},
        {"Reshape to another size", [](TinyModel& m) { m.tensors[10].w = 95; },
         "op 9 (Reshape): input 1x4x4x6 and output 1x1x95x1 differ in size"},
        {"Sigmoid to another shape", [](TinyModel& m) { m.tensors[11] = nhwc(1, 1, 96); },
         "op 10 (Sigmoid): output 1x1x1x96 differs from the input 1x1x96x1"},
        {"GlobalAveragePool to other channels", [](TinyModel& m) { m.tensors[4].c = 2; },
         "op 3 (GlobalAveragePool): output 1x1x1x2 is not one value per channel of 1x4x4x3"},
        {"transposed convolution not scaled by its stride", [](TinyModel& m) { m.ops[11].fields.window.strideX = 1; },
         "op 11 (TransposeConv2D): output 1x4x4x1 is not the input 1x2x2x3 scaled by the stride 1 x 2"},
        {"output index past the tensors", [](TinyModel& m) { m.outputTensor = 13; },
         "the output tensor 13 is not among the 13 tensors"},
        {"two outputs declared, the second missing", [](TinyModel& m) { m.outputCount = 2; },
         "the second output tensor -1 is not among the 13 tensors"},
        {"tensor without channels", [](TinyModel& m) { m.tensors[12].c = 0; }, "tensor 12 is 1x4x4x0"},
        {"batch of two", [](TinyModel& m) { m.tensors[0].n = 2; }, "tensor 0 is 2x4x4x2"},
    };
    Network net;
    for (const Case& c : cases) {
        // Reloading the valid model each time gives every case a loaded network to lose, and shows
        // that a refusal does not block the next load. The reason left by the previous case has to
        // be cleared by it.
        ASSERT_TRUE(net.load(valid.descriptor())) << net.loadError();
        EXPECT_EQ(net.loadError(), "");
        TinyModel broken = valid;
        c.breakIt(broken);
        EXPECT_FALSE(net.load(broken.descriptor())) << c.name;
        EXPECT_FALSE(net.isLoaded()) << c.name;
        // Looks for the expected text anywhere in the reason, since several cases give just its
        // beginning; wording after that can change freely.
        EXPECT_NE(net.loadError().find(c.reason), std::string::npos)
            << c.name << ": the reason given is \"" << net.loadError() << "\"";
        net.run();  // harmless: nothing to run
    }
}

}  // namespace
}  // namespace nn::test
