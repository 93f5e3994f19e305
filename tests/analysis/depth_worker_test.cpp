// The depth worker's mapping from network output to bytes, and the worker
// itself on the published reference picture, against a normalisation written
// here from its definition (full sort instead of partial selection).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "depth_test_support.h"
#include "nn/models.h"
#include "nn/network.h"
#include "tests/support/npy_reader.h"

namespace {

using fx::kDepthPixels;
using fx::kDepthSize;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Index of output pixel (row from the top, column) in the bytes, which run
// bottom row first.
size_t byteIndex(int row, int x) { return static_cast<size_t>((kDepthSize - 1 - row) * kDepthSize + x); }

// The worker's normalisation from its definition: ranks 1003 and 49172 of
// the ascending order, range (b, max(b + 0.3, t)) or (1, 4) when either is
// not finite, smoothing 0.3, scale 20 below a span of 0.05, rounding half
// away from zero. No NaN in `output`: a full sort needs an ordering.
std::vector<uint8_t> referenceBytes(const std::vector<float>& output, fx::DepthRange& range) {
    std::vector<float> sorted(output);
    std::sort(sorted.begin(), sorted.end());
    const float b = sorted[static_cast<size_t>(std::floor(0.02 * kDepthPixels))];
    const float t = sorted[static_cast<size_t>(std::floor(0.98 * kDepthPixels))];
    const bool finiteRanks = std::isfinite(b) && std::isfinite(t);
    const float low = finiteRanks ? b : 1.0f;
    const float high = finiteRanks ? std::max(b + 0.3f, t) : 4.0f;
    if (range.smoothedLow < 0.0f) {
        range = {low, high};
    } else {
        range.smoothedLow += 0.3f * (low - range.smoothedLow);
        range.smoothedHigh += 0.3f * (high - range.smoothedHigh);
    }
    const float span = range.smoothedHigh - range.smoothedLow;
    const float s = span < 0.05f ? 20.0f : 1.0f / span;
    std::vector<uint8_t> bytes(kDepthPixels);
    for (int row = 0; row < kDepthSize; ++row) {
        for (int x = 0; x < kDepthSize; ++x) {
            const float value = output[static_cast<size_t>(row * kDepthSize + x)];
            const float v = (range.smoothedHigh - value) * s;
            int byte = 0;
            if (std::isfinite(value) && v >= 1.0f) byte = 255;
            else if (std::isfinite(value) && v > 0.0f) byte = static_cast<int>(std::floor(double(v * 255.0f) + 0.5));
            bytes[byteIndex(row, x)] = static_cast<uint8_t>(byte);
        }
    }
    return bytes;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
    int mismatches = 0;
    std::string text;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        if (++mismatches <= 5) {
            text += "\n  byte row " + std::to_string(i / kDepthSize) + " (from the bottom), x " +
                    std::to_string(i % kDepthSize) + ": got " + std::to_string(actual[i]) + ", want " +
                    std::to_string(expected[i]);
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " of " << actual.size() << " bytes differ" << text;
}

// Rows top first: the first 2000 pixels `nearValue`, the last 2000
// `farValue`, the rest `midValue`, so rank 1003 is near and rank 49172 far.
std::vector<float> threeBands(float nearValue, float midValue, float farValue) {
    std::vector<float> output(kDepthPixels, midValue);
    std::fill(output.begin(), output.begin() + 2000, nearValue);
    std::fill(output.end() - 2000, output.end(), farValue);
    return output;
}

struct Probe {
    int row, x;      // output pixel, row from the top
    float value;     // written there before the frame (NaN allowed)
    int expected;    // byte
};

struct NormaliseCase {
    const char* name;
    std::vector<float> output;
    std::vector<Probe> probes;
    float low, high;     // the range after this first frame
    int everyByte = -1;  // when set, the whole map
};

TEST(NormaliseDepth, FirstFrameRangesAndBytes) {
    const int mid = kDepthSize / 2;
    const NormaliseCase cases[] = {
        // Raw range (c, c + 0.3): every pixel sits at the near end.
        {"constant output", std::vector<float>(kDepthPixels, 2.0f), {{0, 0, 2.0f, 255}},
         2.0f, 2.3f, 255},
        {"constant zero", std::vector<float>(kDepthPixels, 0.0f), {{223, 223, 0.0f, 255}}, 0.0f, 0.3f, 255},
        // Span 2: the middle of the range is 127.5, which rounds up.
        {"low end, high end, beyond both",
         threeBands(1.0f, 2.0f, 3.0f),
         {{0, 0, 1.0f, 255}, {223, 223, 3.0f, 0}, {mid, 0, 2.0f, 128}, {mid, 1, 0.5f, 255}, {mid, 2, 7.0f, 0}},
         1.0f, 3.0f},
        // The far rank closer than b + 0.3: the span is widened, not collapsed.
        {"narrow scene widened to 0.3", threeBands(1.0f, 1.1f, 1.2f), {{mid, 0, 1.15f, 128}, {223, 0, 1.2f, 85}},
         1.0f, 1.3f},
        {"non-finite values are far",
         threeBands(1.0f, 2.0f, 3.0f),
         {{mid, 0, kNaN, 0}, {mid, 1, kInf, 0}, {mid, 2, -kInf, 0}},
         1.0f, 3.0f},
        {"near rank not finite", threeBands(-kInf, 2.5f, 4.0f),
         {{0, 0, -kInf, 0}, {mid, 0, 2.5f, 128}, {mid, 1, 1.0f, 255}, {223, 223, 4.0f, 0}}, 1.0f, 4.0f},
        {"far rank not finite", threeBands(2.5f, 2.5f, kInf), {{mid, 0, 2.5f, 128}, {223, 223, kInf, 0}}, 1.0f, 4.0f},
    };
    for (const NormaliseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> output = c.output;
        for (const Probe& p : c.probes) output[static_cast<size_t>(p.row * kDepthSize + p.x)] = p.value;
        std::vector<float> scratch(kDepthPixels, kNaN);
        std::vector<uint8_t> bytes(kDepthPixels, 77);
        fx::DepthRange range;
        fx::normaliseDepth(output.data(), scratch.data(), range, bytes.data());
        EXPECT_FLOAT_EQ(range.smoothedLow, c.low);
        EXPECT_FLOAT_EQ(range.smoothedHigh, c.high);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(bytes[byteIndex(p.row, p.x)], p.expected) << "pixel row " << p.row << ", x " << p.x;
        }
        if (c.everyByte >= 0) {
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), c.everyByte), kDepthPixels);
        }
        bool finiteOnly = true;
        for (float v : output) finiteOnly = finiteOnly && !std::isnan(v);
        if (finiteOnly) {
            fx::DepthRange reference;
            EXPECT_TRUE(sameBytes(bytes, referenceBytes(output, reference)));
        }
    }
}

TEST(NormaliseDepth, RangeFollowsTheSceneByThreeTenthsAFrame) {
    const std::vector<float> frames[] = {threeBands(1.0f, 2.0f, 3.0f), threeBands(2.0f, 3.0f, 5.0f),
                                         threeBands(2.0f, 3.0f, 5.0f)};
    fx::DepthRange range;
    fx::DepthRange reference;
    float low = -1.0f;
    float high = -1.0f;
    std::vector<float> scratch(kDepthPixels);
    std::vector<uint8_t> bytes(kDepthPixels);
    for (const std::vector<float>& output : frames) {
        const float rawLow = output.front();
        const float rawHigh = output.back();
        if (low < 0.0f) {
            low = rawLow;
            high = rawHigh;
        } else {
            low += 0.3f * (rawLow - low);
            high += 0.3f * (rawHigh - high);
        }
        fx::normaliseDepth(output.data(), scratch.data(), range, bytes.data());
        EXPECT_FLOAT_EQ(range.smoothedLow, low);
        EXPECT_FLOAT_EQ(range.smoothedHigh, high);
        EXPECT_TRUE(sameBytes(bytes, referenceBytes(output, reference)));
    }
    // After two frames towards (2, 5): low 1.51, high 4.02; the band at 2.0
    // is no longer the near end.
    EXPECT_NEAR(range.smoothedLow, 1.51f, 1e-5f);
    EXPECT_NEAR(range.smoothedHigh, 4.02f, 1e-5f);
    EXPECT_EQ(bytes[byteIndex(0, 0)], 205) << "(4.02 - 2) / 2.51 * 255 = 205.2";
}

// ---------------------------------------------------------------------------
// The worker on the reference picture.

const std::string kSharedDir = QORFX_SHARED_DIR;

TEST(DepthWorker, MapOfTheReferencePictureIsTheNormalisedNetworkOutput) {
    const std::string path = kSharedDir + "/testdata/fastdepth_ref/rgb.npy";
    if (!std::ifstream(path).good()) GTEST_SKIP() << "shared test data not found at " << path;
    npy::NpyArray rgb;
    std::string error;
    ASSERT_TRUE(npy::readNpy(path, &rgb, &error)) << error;
    ASSERT_EQ(rgb.shape, (std::vector<int64_t>{kDepthSize, kDepthSize, 3}));
    const std::vector<float> picture = rgb.floats();

    // As a read-back hands it over: 8 bits, rows bottom first, opaque.
    std::vector<uint8_t> frame(fx::kDepthFrameBytes);
    for (int row = 0; row < kDepthSize; ++row) {
        for (int x = 0; x < kDepthSize; ++x) {
            uint8_t* px = &frame[(static_cast<size_t>(kDepthSize - 1 - row) * kDepthSize + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = picture[(static_cast<size_t>(row) * kDepthSize + x) * 3 + c];
                px[c] = static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5));
            }
            px[3] = 255;
        }
    }

    fx::Depth depth;
    ASSERT_TRUE(fx::DepthTestAccess::startWorker(depth));
    fx::DepthTestAccess::handOver(depth, frame);
    ASSERT_TRUE(depthtest::eventually([&] { return fx::DepthTestAccess::flags(depth).resultSerial == 1; }));
    const std::vector<uint8_t> published = fx::DepthTestAccess::published(depth);

    nn::Network network;
    ASSERT_TRUE(network.load(nn::kModelDepth));
    float* input = network.tensorData(network.inputIndex());
    for (int row = 0; row < kDepthSize; ++row)
        for (int x = 0; x < kDepthSize; ++x)
            for (int c = 0; c < 3; ++c)
                input[(static_cast<size_t>(row) * kDepthSize + x) * 3 + c] =
                    frame[(static_cast<size_t>(kDepthSize - 1 - row) * kDepthSize + x) * 4 + c] / 255.0f;
    network.run();
    const float* result = network.tensorData(network.outputIndex());
    fx::DepthRange range;
    const std::vector<uint8_t> expected = referenceBytes(std::vector<float>(result, result + kDepthPixels), range);

    EXPECT_TRUE(sameBytes(published, expected));
    // A real room spreads over the whole byte range, so the comparison above
    // is not between two blank maps.
    EXPECT_EQ(*std::min_element(published.begin(), published.end()), 0);
    EXPECT_EQ(*std::max_element(published.begin(), published.end()), 255);
}

}  // namespace
