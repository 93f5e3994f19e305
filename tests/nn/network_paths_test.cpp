// Each instruction-set path of the runtime against the plain one, on the four
// embedded networks: every tensor of a run, not only the outputs, must be
// identical bit for bit. A path this CPU lacks is reported as skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nn/kernels/kernels.h"
#include "nn/models.h"
#include "nn/network.h"
#include "tests/support/nn_test_support.h"

namespace nn::test {
namespace {

struct PathCase {
    Isa isa;
    const char* network;
    const ModelDescriptor* model;
    float low, high;  // the input's value range
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << isaName(c.isa) << " " << c.network; }

// A smooth picture with sharp steps in it, over the input's value range, so
// the activations see both signs and their clamps are reached.
void fillInput(Network& net, float low, float high) {
    const TensorShape& shape = net.tensorShape(net.inputIndex());
    float* input = net.tensorData(net.inputIndex());
    for (int32_t y = 0; y < shape.h; ++y) {
        for (int32_t x = 0; x < shape.w; ++x) {
            for (int32_t c = 0; c < shape.c; ++c) {
                const float t = static_cast<float>((x * 7 + y * 3 + c * 50 + (x / 16 + y / 16) * 90) % 256) / 255.0f;
                input[(static_cast<int64_t>(y) * shape.w + x) * shape.c + c] = low + (high - low) * t;
            }
        }
    }
}

class NetworkPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(NetworkPath, EveryTensorEqualsThePlainPathBitForBit) {
    const PathCase& c = GetParam();
    if (!isaRunsHere(c.isa)) GTEST_SKIP() << "this CPU lacks " << isaName(c.isa);
    // Every tensor keeps its bytes, so each can be compared after the run.
    Network::Options keepPlain;
    keepPlain.widest = Isa::Scalar;
    keepPlain.keepEveryTensor = true;
    Network::Options keepPath = keepPlain;
    keepPath.widest = c.isa;
    Network plain;
    Network path;
    plain.load(*c.model, keepPlain);
    path.load(*c.model, keepPath);
    fillInput(plain, c.low, c.high);
    fillInput(path, c.low, c.high);
    plain.run();
    path.run();
    for (int32_t t = 0; t < c.model->tensorCount; ++t) {
        const TensorShape& shape = plain.tensorShape(t);
        const int64_t count = elementsOf(shape);
        const std::vector<float> want(plain.tensorData(t), plain.tensorData(t) + count);
        const std::vector<float> got(path.tensorData(t), path.tensorData(t) + count);
        ASSERT_TRUE(tensorsIdentical(got, want, shape)) << c.network << " tensor " << t;
    }
}

std::vector<PathCase> pathCases() {
    std::vector<PathCase> cases;
    for (Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
        cases.push_back({isa, "depth", &kModelDepth, 0.0f, 1.0f});
        cases.push_back({isa, "person_square", &kModelPersonSquare, 0.0f, 1.0f});
        cases.push_back({isa, "person_wide", &kModelPersonWide, 0.0f, 1.0f});
        cases.push_back({isa, "face", &kModelFace, -1.0f, 1.0f});
        cases.push_back({isa, "detector", &kModelDetectorWide, -1.0f, 1.0f});
    }
    return cases;
}

std::string pathName(const ::testing::TestParamInfo<PathCase>& info) {
    return std::string(isaName(info.param.isa)) + "_" + info.param.network;
}

INSTANTIATE_TEST_SUITE_P(EmbeddedNetworks, NetworkPath, ::testing::ValuesIn(pathCases()), pathName);

// Planned tensor memory, where tensors that are never needed together share
// bytes, with activations and residual Adds folded into their producers and
// pointwise expansions into the depthwise convolutions reading them,
// against one buffer per tensor and every op on its own: the outputs are the
// same bits even with every float of the plan poisoned with NaN before each
// run (a tensor read before the run wrote it would show), the input still
// holds what the caller wrote once the run is over (the workers read it
// then), and the plan needs less memory, close to the least any plan could.
// The planned one reads the weights every instance shares.
class PlannedMemory : public ::testing::TestWithParam<PathCase> {};

TEST_P(PlannedMemory, GivesTheBitsOfOneBufferPerTensorEvenPoisoned) {
    const PathCase& c = GetParam();
    Network::Options keep;
    keep.keepEveryTensor = true;
    keep.fold = false;
    Network separate;
    Network planned;
    separate.load(*c.model, keep);
    Network::Options shared;
    shared.weights = embeddedWeights(*c.model);
    ASSERT_NE(shared.weights, nullptr);
    planned.load(*c.model, shared);
    fillInput(separate, c.low, c.high);
    separate.run();
    const TensorShape& inShape = planned.tensorShape(planned.inputIndex());
    for (int run = 0; run < 2; ++run) {
        planned.fillTensorMemory(std::nanf(""));
        fillInput(planned, c.low, c.high);
        const float* in = planned.tensorData(planned.inputIndex());
        const std::vector<float> written(in, in + elementsOf(inShape));
        planned.run();
        for (int32_t t : {planned.outputIndex(), planned.secondOutputIndex()}) {
            const int64_t count = elementsOf(planned.tensorShape(t));
            const std::vector<float> want(separate.tensorData(t), separate.tensorData(t) + count);
            const std::vector<float> got(planned.tensorData(t), planned.tensorData(t) + count);
            ASSERT_TRUE(tensorsIdentical(got, want, planned.tensorShape(t))) << "run " << run << ", tensor " << t;
        }
        const std::vector<float> after(in, in + elementsOf(inShape));
        ASSERT_TRUE(tensorsIdentical(after, written, inShape)) << "the input after run " << run;
    }
    EXPECT_LT(planned.arenaPlan().floats, separate.arenaPlan().floats);
    EXPECT_GE(planned.arenaPlan().floats, planned.arenaPlan().lowerBound);
    // Within a tenth of what any plan needs: the detector's first blocks
    // need more than largest-first placement to get there.
    EXPECT_LE(planned.arenaPlan().floats * 10, planned.arenaPlan().lowerBound * 11);
}

std::vector<PathCase> widestCases() {
    std::vector<PathCase> cases;
    for (const PathCase& c : pathCases())
        if (c.isa == Isa::Avx512) cases.push_back({widestIsaOfThisCpu(), c.network, c.model, c.low, c.high});
    return cases;
}

// Built once while anyone holds them, by whichever thread asks first; shared
// by the detector's shapes, which read one blob through the same rows, and by
// a copy of a descriptor, but not between networks with other weights.
TEST(SharedWeights, OneExpansionPerEmbeddedNetworkWhileHeld) {
    std::shared_ptr<const ExpandedWeights> fromThreads[2];
    std::thread first([&] { fromThreads[0] = embeddedWeights(kModelFace); });
    std::thread second([&] { fromThreads[1] = embeddedWeights(kModelFace); });
    first.join();
    second.join();
    ASSERT_NE(fromThreads[0], nullptr);
    EXPECT_EQ(fromThreads[0], fromThreads[1]);
    EXPECT_EQ(embeddedWeights(kModelFace), fromThreads[0]);
    EXPECT_NE(embeddedWeights(kModelDepth), fromThreads[0]);
    EXPECT_GT(fromThreads[0]->bytes(), 0u);

    ModelDescriptor copy = kModelFace;  // the same tables under another address
    EXPECT_EQ(embeddedWeights(copy), fromThreads[0]);
    ModelDescriptor noOps = kModelFace;
    noOps.opCount = 0;
    EXPECT_EQ(embeddedWeights(noOps), nullptr);

    const std::shared_ptr<const ExpandedWeights> wide = embeddedWeights(kModelDetectorWide);
    EXPECT_EQ(embeddedWeights(kModelDetectorTall), wide);
    EXPECT_EQ(embeddedWeights(kModelDetectorStandard), wide);
    EXPECT_NE(wide, fromThreads[0]);
}

std::string networkName(const ::testing::TestParamInfo<PathCase>& param) { return param.param.network; }

INSTANTIATE_TEST_SUITE_P(EmbeddedNetworks, PlannedMemory, ::testing::ValuesIn(widestCases()), networkName);

}  // namespace
}  // namespace nn::test
