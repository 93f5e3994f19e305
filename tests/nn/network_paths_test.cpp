// Each instruction-set path of the runtime against the plain one, on the four
// embedded networks: every tensor of a run, not only the outputs, must be
// identical bit for bit. A path this CPU lacks is reported as skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "nn/kernels/kernels.h"
#include "nn/models.h"
#include "nn/network.h"
#include "nn_test_support.h"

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
    Network plain;
    Network path;
    plain.load(*c.model, Isa::Scalar);
    path.load(*c.model, c.isa);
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
    }
    return cases;
}

std::string pathName(const ::testing::TestParamInfo<PathCase>& info) {
    return std::string(isaName(info.param.isa)) + "_" + info.param.network;
}

INSTANTIATE_TEST_SUITE_P(EmbeddedNetworks, NetworkPath, ::testing::ValuesIn(pathCases()), pathName);

}  // namespace
}  // namespace nn::test
