// The four embedded networks: their tables, and the runtime's results on real
// pictures against numbers it did not produce (the authors' published depth
// prediction and the golden outputs of tools/nn_reference.py, an independent
// numpy forward pass of the same tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nn/models.h"
#include "nn/network.h"
#include "tests/support/npy_reader.h"
#include "tests/support/image_metrics.h"

#ifdef QORFX_STB_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#endif
#include <stb/stb_image.h>

namespace {

using nn::ModelDescriptor;
using nn::OpKind;
using nn::OpRow;
using nn::TensorShape;

// Two groups of checks live here. The first reads each embedded descriptor without running it and
// holds its op rows, tensor shapes and weight blob to the rules the runtime relies on. The second
// runs the networks along one path: decode a picture, crop and shrink it, scale its bytes into the
// input tensor, call run(), then read the output tensor and compare it with stored numbers and
// with where people or faces really are. The input must be written after load and before run(),
// and outputs read after it. Each test loads its own network, so none depends on another's
// results.
const std::string kSharedDir = QORFX_SHARED_DIR;
const std::string kFixtureDir = QORFX_NN_FIXTURE_DIR;

bool fileExists(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
}

using nn::elementCount;

// Takes the raw integer because op rows store the kind as int32_t, not as the enum. The
// weight-block walk skips the rows for which this is false, so a new op kind that owns weights
// must be added here or the running offset will no longer match.
bool hasWeights(int32_t kind) {
    return kind == static_cast<int32_t>(OpKind::Conv2D) || kind == static_cast<int32_t>(OpKind::DepthwiseConv2D) ||
           kind == static_cast<int32_t>(OpKind::TransposeConv2D);
}

using npy::NpyArray;
using npy::readNpy;

// A fixture that cannot be read fails the test, unlike a missing photo, which skips it. EXPECT is
// used because gtest's fatal ASSERT macros need a function returning void, so the caller continues
// with whatever readNpy left in the array.
NpyArray loadFixture(const std::string& name) {
    NpyArray array;
    std::string error;
    EXPECT_TRUE(readNpy(kFixtureDir + "/" + name, &array, &error)) << error;
    return array;
}

// ---------------------------------------------------------------------------
// Photos: decoded with stb_image and reduced exactly like
// tools/test_images.py, so the runtime sees the reference's input bytes.

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // rows top first
};

bool loadPhoto(const std::string& path, Image* image) {
    int channels = 0;
    // The final 3 makes stb_image convert to RGB whatever the file holds, so the buffer is width *
    // height * 3 bytes even for a grey or RGBA picture. `channels` receives the file's own count
    // and is ignored.
    unsigned char* pixels = stbi_load(path.c_str(), &image->width, &image->height, &channels, 3);
    if (pixels == nullptr) return false;
    image->rgb.assign(pixels, pixels + size_t(image->width) * size_t(image->height) * 3);
    // stb_image owns the pixel buffer, so it is released once the bytes have been copied into the
    // vector. The early return above has nothing to free.
    stbi_image_free(pixels);
    return true;
}

// Centre crop to outW:outH, then an integer box average rounded half up:
// output column x averages crop columns [x*cropW/outW, (x+1)*cropW/outW).
Image reduceImage(const Image& source, int outW, int outH) {
    // The crop starts as the whole picture, and just one side is then shortened. The crop must end
    // up at least outW by outH: a smaller one would leave some output pixel with an empty box and
    // a division by n = 0.
    int cropW = source.width;
    int cropH = source.height;
    // Compares the aspect ratios by cross-multiplying in 64 bits, which avoids rounding. A
    // 1920x1080 photo for a 256x256 input has 1920 * 256 > 1080 * 256, so cropW becomes 1080 and
    // x0 becomes 420. For 256x144 both products are 276480, so the else branch runs and gives
    // cropH = 1080, which crops nothing.
    if (int64_t{source.width} * outH > int64_t{source.height} * outW) {
        cropW = source.height * outW / outH;
    } else {
        cropH = source.width * outH / outW;
    }
    const int x0 = (source.width - cropW) / 2;
    const int y0 = (source.height - cropH) / 2;
    Image out;
    out.width = outW;
    out.height = outH;
    out.rgb.resize(size_t(outW) * size_t(outH) * 3);
    for (int y = 0; y < outH; ++y) {
        // Box edges come from integer division, so neighbouring boxes meet without gaps or overlap
        // but can differ in size. With cropH = 1080 and outH = 256, row 3 averages crop rows 12 to
        // 15 (four rows) and row 4 averages rows 16 to 20 (five rows). Hence n is computed for
        // each output pixel.
        const int rowBegin = y * cropH / outH;
        const int rowEnd = (y + 1) * cropH / outH;
        for (int x = 0; x < outW; ++x) {
            const int colBegin = x * cropW / outW;
            const int colEnd = (x + 1) * cropW / outW;
            const int64_t n = int64_t{rowEnd - rowBegin} * (colEnd - colBegin);
            for (int ch = 0; ch < 3; ++ch) {
                int64_t sum = 0;
                for (int sy = rowBegin; sy < rowEnd; ++sy) {
                    for (int sx = colBegin; sx < colEnd; ++sx) {
                        sum += source.rgb[(size_t(y0 + sy) * size_t(source.width) + size_t(x0 + sx)) * 3 + ch];
                    }
                }
                // Adding n / 2 before the integer division rounds to nearest with halves going up.
                // For n = 16 and sum = 40 the mean is 2.5 and the result is 48 / 16 = 3; for n =
                // 25 and sum = 62 it is 74 / 25 = 2. Another rounding rule would shift input bytes
                // away from the reference's and use up the tight output tolerances.
                out.rgb[(size_t(y) * size_t(outW) + size_t(x)) * 3 + ch] =
                    static_cast<unsigned char>((sum + n / 2) / n);
            }
        }
    }
    return out;
}

std::string peoplePhoto(const std::string& file) {
    return kSharedDir + "/testdata/people/" + file;
}

// ---------------------------------------------------------------------------
// Tables

struct ModelFacts {
    const char* name;
    const ModelDescriptor* model;
    int32_t tensorCount;
    int32_t opCount;
    int32_t weightCount;
    int32_t outputTensor;
    // -1 for a model with a single output. The face model has two, and they are its last two
    // tensors, 90 and 89.
    int32_t secondOutputTensor;
    int32_t outputCount;
    int64_t bufferFloats;  // sum of all tensor buffers
    // The OpKind values the graph uses, as raw integers. Being a set, it ignores order and
    // repetition, so it notices a kind appearing or vanishing but not a change in how often one is
    // used.
    std::set<int32_t> kinds;
};

// Built once on the first call and then shared read-only by the table tests. A regenerated model
// needs its row updated here. In each row tensorCount is opCount + 1, because every op adds one
// tensor to the input. The three detector rows share their weight count and differ only in buffer
// size, where wide and tall happen to be equal.
const std::vector<ModelFacts>& allModels() {
    static const std::vector<ModelFacts> facts = {
        {"PersonSquare", &nn::kModelPersonSquare, 137, 136, 106401, 136, -1, 1, 7490024,
         {1, 2, 3, 4, 6, 7, 8, 9, 12, 16}},
        {"PersonWide", &nn::kModelPersonWide, 137, 136, 106401, 136, -1, 1, 4214248, {1, 2, 3, 4, 6, 7, 8, 9, 12, 16}},
        {"Face", &nn::kModelFace, 91, 90, 101390, 90, 89, 2, 2474624, {1, 2, 4, 7, 11, 13, 14, 15}},
        {"Depth", &nn::kModelDepth, 52, 51, 1352225, 51, -1, 1, 10648764, {1, 2, 7, 12, 13}},
        {"DetectorWide", &nn::kModelDetectorWide, 102, 101, 4723610, 101, -1, 1, 32892160, {1, 2, 7, 12, 15}},
        {"DetectorStandard", &nn::kModelDetectorStandard, 102, 101, 4723610, 101, -1, 1, 31717440, {1, 2, 7, 12, 15}},
        {"DetectorTall", &nn::kModelDetectorTall, 102, 101, 4723610, 101, -1, 1, 32892160, {1, 2, 7, 12, 15}},
    };
    return facts;
}

TEST(EmbeddedModels, HeaderValuesFootprintsAndKinds) {
    for (const ModelFacts& f : allModels()) {
        SCOPED_TRACE(f.name);
        const ModelDescriptor& m = *f.model;
        EXPECT_EQ(m.tensorCount, f.tensorCount);
        EXPECT_EQ(m.opCount, f.opCount);
        EXPECT_EQ(m.weightCount, f.weightCount);
        EXPECT_EQ(m.inputTensor, 0);
        EXPECT_EQ(m.outputTensor, f.outputTensor);
        EXPECT_EQ(m.secondOutputTensor, f.secondOutputTensor);
        EXPECT_EQ(m.outputCount, f.outputCount);

        int64_t floats = 0;
        // Summing every tensor's elements gives one number that moves if almost any single stored
        // shape changes, which makes it a cheap fingerprint of the tensor table.
        for (int32_t t = 0; t < m.tensorCount; ++t) floats += elementCount(m.tensors[t]);
        EXPECT_EQ(floats, f.bufferFloats);

        std::set<int32_t> kinds;
        for (int32_t i = 0; i < m.opCount; ++i) kinds.insert(m.ops[i].kind);
        EXPECT_EQ(kinds, f.kinds);
    }
}

// Tensor 0 is the input and op i writes tensor i + 1; weight blocks lie back
// to back in op order, weights then bias, ending at weightCount.
TEST(EmbeddedModels, NumberingAndWeightBlocks) {
    for (const ModelFacts& f : allModels()) {
        SCOPED_TRACE(f.name);
        const ModelDescriptor& m = *f.model;
        int64_t nextOffset = 0;
        for (int32_t i = 0; i < m.opCount; ++i) {
            const OpRow& row = m.ops[i];
            // Fatal, because the output number indexes the tensor table a few lines below. With op
            // i writing tensor i + 1, the two bounds that follow mean an op reads only the input
            // or results of earlier ops, so running the rows in table order is enough.
            ASSERT_EQ(row.output, i + 1) << "op " << i;
            EXPECT_LE(row.input, i) << "op " << i;
            EXPECT_LE(row.input2, i) << "op " << i;
            if (!hasWeights(row.kind)) continue;
            const TensorShape& in = m.tensors[row.input];
            const TensorShape& out = m.tensors[row.output];
            // A depthwise filter sees just its own channel, so its input depth counts as 1. A 3x3
            // depthwise op with 64 channels therefore takes 64 * 3 * 3 * 1 = 576 weights and then
            // 64 biases, putting the next block 640 values further on. An ordinary convolution
            // multiplies by the full input depth instead.
            const int64_t inC = row.kind == static_cast<int32_t>(OpKind::DepthwiseConv2D) ? 1 : in.c;
            const nn::WindowFields& w = row.fields.window;
            EXPECT_EQ(w.weightOffset, nextOffset) << "op " << i;
            EXPECT_EQ(w.biasOffset, w.weightOffset + int64_t{out.c} * w.kernelH * w.kernelW * inC) << "op " << i;
            nextOffset = int64_t{w.biasOffset} + out.c;
        }
        // Closes the chain: together with the per-op checks it proves that the blocks cover the
        // blob exactly, with no gap, overlap or unused tail.
        EXPECT_EQ(nextOffset, m.weightCount);
    }
}

// The stored output shapes agree with the ops' rules; the runtime never
// computes them, so a wrong row would silently misread memory.
TEST(EmbeddedModels, OutputShapesFollowTheOps) {
    for (const ModelFacts& f : allModels()) {
        SCOPED_TRACE(f.name);
        const ModelDescriptor& m = *f.model;
        for (int32_t i = 0; i < m.opCount; ++i) {
            const OpRow& row = m.ops[i];
            const TensorShape& in = m.tensors[row.input];
            const TensorShape& out = m.tensors[row.output];
            const nn::WindowFields& window = row.fields.window;
            const nn::PadFields& pad = row.fields.pad;
            switch (static_cast<OpKind>(row.kind)) {
                case OpKind::Conv2D:
                case OpKind::DepthwiseConv2D:
                case OpKind::MaxPool2D: {
                    const bool same = window.padding == nn::kPaddingSame;
                    const int32_t sx = window.strideX, sy = window.strideY;
                    // Same padding gives the input size divided by the stride, rounded up;
                    // otherwise only windows lying wholly inside the input count. For a height of
                    // 7, stride 2 and kernel 3, that is (7 + 1) / 2 = 4 rows against (7 - 3) / 2 +
                    // 1 = 3.
                    EXPECT_EQ(out.h, same ? (in.h + sy - 1) / sy : (in.h - window.kernelH) / sy + 1) << "op " << i;
                    EXPECT_EQ(out.w, same ? (in.w + sx - 1) / sx : (in.w - window.kernelW) / sx + 1) << "op " << i;
                    // Pooling and depthwise convolution keep the channel count. An ordinary
                    // convolution chooses its own, which the weight-block test covers through the
                    // block sizes.
                    if (row.kind != static_cast<int32_t>(OpKind::Conv2D)) {
                        EXPECT_EQ(out.c, in.c) << "op " << i;
                    }
                    break;
                }
                case OpKind::TransposeConv2D:
                    EXPECT_EQ(out.h, in.h * window.strideY) << "op " << i;
                    EXPECT_EQ(out.w, in.w * window.strideX) << "op " << i;
                    break;
                case OpKind::GlobalAveragePool:
                    EXPECT_EQ(elementCount(out), in.c) << "op " << i;
                    break;
                case OpKind::Pad:
                    EXPECT_EQ(out.h, in.h + pad.rowsBefore + pad.rowsAfter) << "op " << i;
                    EXPECT_EQ(out.w, in.w + pad.columnsBefore + pad.columnsAfter) << "op " << i;
                    EXPECT_EQ(out.c, in.c + pad.channelsBefore + pad.channelsAfter) << "op " << i;
                    break;
                case OpKind::Reshape:
                    EXPECT_EQ(elementCount(out), elementCount(in)) << "op " << i;
                    break;
                case OpKind::Concat:
                    // Only the total is checked, so this holds whichever axis the two inputs are
                    // joined along.
                    EXPECT_EQ(elementCount(out), elementCount(in) + elementCount(m.tensors[row.input2])) << "op " << i;
                    break;
                case OpKind::Add:
                case OpKind::Mul:
                    for (int32_t operand : {row.input, row.input2}) {
                        const int64_t n = elementCount(m.tensors[operand]);
                        // An operand is either as large as the output or holds one value per
                        // output channel, which is then applied across all positions. Both
                        // operands are tried, so the smaller one may stand on either side.
                        EXPECT_TRUE(n == elementCount(out) || n == out.c) << "op " << i;
                    }
                    break;
                default:
                    EXPECT_EQ(elementCount(out) % out.c, 0) << "op " << i;
                    break;
            }
        }
    }
}

TEST(EmbeddedModels, PersonWeightOffsetsOfFirstAndLastLayer) {
    for (const ModelDescriptor* m : {&nn::kModelPersonSquare, &nn::kModelPersonWide}) {
        const OpRow& first = m->ops[0];
        EXPECT_EQ(first.kind, static_cast<int32_t>(OpKind::Conv2D));
        EXPECT_EQ(first.fields.window.weightOffset, 0);
        EXPECT_EQ(first.fields.window.biasOffset, 432);
        // The last weighted layer sits just before the closing sigmoid. It has 106400 - 106336 =
        // 64 weights, and its bias at 106400 is the last of the 106401 stored values, so the layer
        // yields a single channel: the mask.
        const OpRow& last = m->ops[134];
        EXPECT_EQ(last.kind, static_cast<int32_t>(OpKind::TransposeConv2D));
        EXPECT_EQ(last.fields.window.weightOffset, 106336);
        EXPECT_EQ(last.fields.window.biasOffset, 106400);
        EXPECT_EQ(m->ops[135].kind, static_cast<int32_t>(OpKind::Sigmoid));
    }
}

// One graph with two input sizes: op rows agree except the pooled-window
// fields of the global pools, tensor rows except heights; the trained weight
// sets differ.
TEST(EmbeddedModels, PersonVariantsShareTheGraph) {
    const ModelDescriptor& square = nn::kModelPersonSquare;
    const ModelDescriptor& wide = nn::kModelPersonWide;
    int differingRows = 0;
    for (int32_t i = 0; i < square.opCount; ++i) {
        // A bytewise comparison covers every field of a row at once, including those that the
        // row's kind does not use.
        const bool same = std::memcmp(&square.ops[i], &wide.ops[i], sizeof(OpRow)) == 0;
        if (same) continue;
        ++differingRows;
        EXPECT_EQ(square.ops[i].kind, static_cast<int32_t>(OpKind::GlobalAveragePool)) << "op " << i;
        // The first four 32-bit words must still agree in a differing row, so any difference is
        // confined to what comes after them.
        EXPECT_EQ(std::memcmp(&square.ops[i], &wide.ops[i], 4 * sizeof(int32_t)), 0) << "op " << i;
        const nn::WindowFields& pooled = wide.ops[i].fields.window;
        // The OR of the fields is zero only if each of them is zero, so one check covers all five.
        // The wide model leaves the window of these pools empty, while the square model stores the
        // height of the pooled input.
        EXPECT_EQ(pooled.strideX | pooled.strideY | pooled.padding | pooled.kernelH | pooled.kernelW, 0);
        EXPECT_EQ(square.ops[i].fields.window.kernelH, square.tensors[square.ops[i].input].h) << "op " << i;
    }
    EXPECT_EQ(differingRows, 10);
    for (int32_t t = 0; t < square.tensorCount; ++t) {
        EXPECT_EQ(square.tensors[t].w, wide.tensors[t].w) << "tensor " << t;
        EXPECT_EQ(square.tensors[t].c, wide.tensors[t].c) << "tensor " << t;
    }
    EXPECT_EQ(wide.tensors[0].h, 144);
    EXPECT_NE(std::memcmp(square.weights, wide.weights, sizeof(uint16_t) * size_t(square.weightCount)), 0);
}

// The blobs are assembled in from files: a wrong or truncated file would show
// as infinities, NaNs or a misaligned start.
TEST(EmbeddedModels, BlobsAreAlignedAndFinite) {
    for (const ModelFacts& f : allModels()) {
        SCOPED_TRACE(f.name);
        const ModelDescriptor& m = *f.model;
        // The start of the blob must be a multiple of 64 bytes; the address is turned into an
        // integer to test that.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.weights) % 64, 0u);
        int nonFinite = 0;
        int subnormal = 0;
        for (int32_t i = 0; i < m.weightCount; ++i) {
            const uint16_t h = m.weights[i];
            // The weights are 16-bit floats with five exponent bits under the mask 0x7C00. All
            // five set means infinity (0x7C00) or NaN (such as 0x7E00).
            if ((h & 0x7C00u) == 0x7C00u) ++nonFinite;
            // A zero exponent with a nonzero fraction is a subnormal; the smallest, 0x0001, is
            // 2^-24. Every blob is expected to hold some, so converting weights while flushing
            // subnormals to zero would change real values.
            if ((h & 0x7C00u) == 0 && (h & 0x3FFu) != 0) ++subnormal;
        }
        EXPECT_EQ(nonFinite, 0);
        EXPECT_GT(subnormal, 0);
        // Each bias is the last block of its op: the very last value must be
        // a plausible bias, not padding or a foreign byte pattern.
        EXPECT_LT(std::fabs(nn::halfToFloat(m.weights[m.weightCount - 1])), 100.0f);
    }
}

// The tables pass every check load makes, with nothing to report.
TEST(EmbeddedModels, LoadAcceptsTheirTables) {
    for (const ModelFacts& f : allModels()) {
        SCOPED_TRACE(f.name);
        nn::Network network;
        nn::Network::Options options;
        // The options are moved into load, so they are built afresh for each model.
        options.weights = nn::embeddedWeights(*f.model);
        EXPECT_TRUE(network.load(*f.model, std::move(options))) << network.loadError();
        EXPECT_EQ(network.loadError(), "");
        EXPECT_TRUE(network.isLoaded());
    }
}

// ---------------------------------------------------------------------------
// Running the networks

std::unique_ptr<nn::Network> loadNetwork(const ModelDescriptor& model) {
    // A failed load is recorded but does not stop the test, since a fatal assertion cannot be used
    // in a function that returns a value. The caller owns the network, and tensor pointers taken
    // from it must not be used after it is destroyed.
    auto network = std::make_unique<nn::Network>();
    EXPECT_TRUE(network->load(model));
    return network;
}

// Computes byte * scale - offset, with the offset taken off after scaling. A scale of about 1/255
// with offset 0 gives 0..1, and about 2/255 with offset 1 gives -1..1. The loop length comes from
// the image, so the image must already have the network's input size. Its interleaved RGB rows are
// copied in order, with no rearranging.
void writePhotoInput(nn::Network& network, const Image& image, float scale, float offset) {
    float* input = network.tensorData(network.inputIndex());
    for (size_t i = 0; i < image.rgb.size(); ++i) input[i] = float(image.rgb[i]) * scale - offset;
}

struct Stats {
    double maxAbs = 0.0;
    double correlation = 0.0;
};

// Finds the largest absolute difference and the Pearson correlation in one pass. `want` must be at
// least as long as `got`, whose length drives the loop.
Stats compare(const std::vector<float>& got, const std::vector<float>& want) {
    Stats s;
    double sg = 0, sw = 0, sgg = 0, sww = 0, sgw = 0;
    const double n = double(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const double g = got[i], w = want[i];
        s.maxAbs = std::max(s.maxAbs, std::fabs(g - w));
        sg += g, sw += w, sgg += g * g, sww += w * w, sgw += g * w;
    }
    // Each sum of deviations is left undivided, because the factor n cancels in the ratio. For got
    // {1, 2, 3} and want {2, 4, 6}: cov = 28 - 6 * 12 / 3 = 4, the root is sqrt(2 * 8) = 4 and the
    // correlation is 1, although maxAbs is 3. That is why the depth test bounds both. A constant
    // series has no meaningful correlation, as the denominator becomes zero.
    const double cov = sgw - sg * sw / n;
    s.correlation = cov / std::sqrt((sgg - sg * sg / n) * (sww - sw * sw / n));
    return s;
}

constexpr int kFixtureStep = 5;  // fixtures sample rows and columns 0, 5, 10, ...

// Samples a single-channel output as the fixtures do.
std::vector<float> sampleEveryFifth(const float* plane, int width, int height) {
    // Rows are the outer loop, and this order must match the fixture's, because compare pairs
    // values by position. A 224x224 plane gives 45 * 45 = 2025 samples, and a 256x144 one gives 29
    // rows of 52.
    std::vector<float> samples;
    for (int y = 0; y < height; y += kFixtureStep) {
        for (int x = 0; x < width; x += kFixtureStep) samples.push_back(plane[size_t(y) * size_t(width) + size_t(x)]);
    }
    return samples;
}

TEST(DepthNetwork, MatchesThePublishedPredictionAndTheReference) {
    const std::string dir = kSharedDir + "/testdata/fastdepth_ref/";
    if (!fileExists(dir + "rgb.npy")) GTEST_SKIP() << "shared test data not found at " << dir;
    NpyArray rgb, pred;
    std::string error;
    ASSERT_TRUE(readNpy(dir + "rgb.npy", &rgb, &error)) << error;
    ASSERT_TRUE(readNpy(dir + "pred.npy", &pred, &error)) << error;
    // Fatal, because all these values are copied straight into the input tensor, and a larger
    // array would write past its end. The size check on the prediction likewise protects compare
    // from reading too far.
    ASSERT_EQ(rgb.shape, (std::vector<int64_t>{224, 224, 3}));  // already rows, columns, channels
    ASSERT_EQ(pred.size(), 224 * 224);

    auto network = loadNetwork(nn::kModelDepth);
    const std::vector<float> input = rgb.floats();
    std::copy(input.begin(), input.end(), network->tensorData(network->inputIndex()));
    network->run();
    const float* depth = network->tensorData(network->outputIndex());
    const std::vector<float> got(depth, depth + 224 * 224);

    const Stats published = compare(got, pred.floats());
    std::printf("[ depth ] vs published prediction: max abs error %.6f, correlation %.9f\n", published.maxAbs,
                published.correlation);
    // Recorded properties go into gtest's XML or JSON report, so the figures can be followed even
    // while the test passes.
    RecordProperty("depth_max_abs_error", std::to_string(published.maxAbs));
    RecordProperty("depth_correlation", std::to_string(published.correlation));
    // The published prediction gets a much wider margin than the reference below, which evaluates
    // the same tables and must agree within 1e-4.
    EXPECT_LE(published.maxAbs, 0.02);
    EXPECT_GE(published.correlation, 0.99999);
    EXPECT_GE(*std::min_element(got.begin(), got.end()), 0.0f);

    const Stats reference = compare(sampleEveryFifth(depth, 224, 224), loadFixture("depth_ref.npy").floats());
    std::printf("[ depth ] vs reference forward pass: max abs difference %.3g\n", reference.maxAbs);
    EXPECT_LE(reference.maxAbs, 1e-4);
}

// The detector's three input shapes are one graph: the same rows but for the
// tensor sizes, one blob, and an output of the six heads on a grid of a
// quarter of the input (1 + 2 + 2 + 17 + 34 + 34 channels).
TEST(DetectorNetwork, ShapesShareOneGraphAndBlob) {
    for (const ModelDescriptor* m : {&nn::kModelDetectorStandard, &nn::kModelDetectorTall}) {
        const ModelDescriptor& wide = nn::kModelDetectorWide;
        // Compares pointers, not contents: the three descriptors must refer to the same blob in
        // memory, so the weights are stored once.
        EXPECT_EQ(m->weights, wide.weights);
        for (int32_t i = 0; i < wide.opCount; ++i)
            EXPECT_EQ(std::memcmp(&m->ops[i], &wide.ops[i], sizeof(OpRow)), 0) << "op " << i;
        for (int32_t t = 0; t < wide.tensorCount; ++t) EXPECT_EQ(m->tensors[t].c, wide.tensors[t].c) << t;
    }
    for (const ModelDescriptor* m : {&nn::kModelDetectorWide, &nn::kModelDetectorStandard, &nn::kModelDetectorTall}) {
        const TensorShape& in = m->tensors[m->inputTensor];
        const TensorShape& out = m->tensors[m->outputTensor];
        EXPECT_EQ(in.h % 32, 0);
        EXPECT_EQ(in.w % 32, 0);
        EXPECT_EQ(out.h * 4, in.h);
        EXPECT_EQ(out.w * 4, in.w);
        EXPECT_EQ(out.c, 90);
    }
}

// The runtime's heads on a photo of two people against the independent numpy
// pass of the same tables, and the centre heatmap peaking on each person.
TEST(DetectorNetwork, MatchesTheReferenceOnTwoPeople) {
    Image photo;
    const std::string path = peoplePhoto("p01_two_people_room_1920x1080.png");
    if (!loadPhoto(path, &photo)) GTEST_SKIP() << "photo not found: " << path;
    auto network = loadNetwork(nn::kModelDetectorWide);
    // Going from 1920x1080 to 448x256 trims the width to 1080 * 448 / 256 = 1890 columns, 15 from
    // each side, so positions in the output are almost positions in the photo.
    writePhotoInput(*network, reduceImage(photo, 448, 256), nn::kDetectorInputScale, 1.0f);
    network->run();
    const float* heads = network->tensorData(network->outputIndex());
    const int gridW = 112, gridH = 64, channels = 90;
    std::vector<float> samples;
    // Samples every fifth cell in both directions but keeps all 90 channels of each, as channels
    // lie next to each other in memory. That makes 13 * 23 * 90 = 26910 values.
    for (int y = 0; y < gridH; y += kFixtureStep)
        for (int x = 0; x < gridW; x += kFixtureStep)
            for (int c = 0; c < channels; ++c) samples.push_back(heads[(size_t(y) * gridW + size_t(x)) * channels + c]);
    const Stats reference = compare(samples, loadFixture("detector_p01.npy").floats());
    std::printf("[ detector ] vs reference forward pass: max abs difference %.3g\n", reference.maxAbs);
    EXPECT_LE(reference.maxAbs, 1e-4);

    // The most confident centre (probability over 0.5) lies on the pair of
    // people, who stand between 35 % and 56 % of the width.
    int bestCell = 0;
    // Channel 0 of each cell is the centre heatmap, so the step between candidates is the channel
    // count. The strict comparison keeps the first cell on a tie.
    for (int cell = 1; cell < gridW * gridH; ++cell)
        if (heads[size_t(cell) * channels] > heads[size_t(bestCell) * channels]) bestCell = cell;
    // The heatmap holds raw scores before the sigmoid, so a score above 0 is the same as a
    // probability above 0.5.
    EXPECT_GT(heads[size_t(bestCell) * channels], 0.0f);
    // Turns the cell number into the middle of its column as a fraction of the width: cell 3410 is
    // row 30, column 50, giving 50.5 / 112 = 0.451.
    const float x = (float(bestCell % gridW) + 0.5f) / float(gridW);
    EXPECT_GT(x, 0.35f);
    EXPECT_LT(x, 0.56f);
}

struct PersonCase {
    const char* key;   // fixture name part
    const char* file;  // photo in testdata/people
    bool wide;
    // Fractions of the cropped network input, not of the photo, so the square and wide cases need
    // their own values. In the square p02 case, 0.4 is photo column 420 + 0.4 * 1080 = 852, which
    // is 0.444 of the full width; the wide case uses 0.45.
    float personX, personY;             // a point on the person, 0..1, y down
    float bgLeft, bgRight, bgTop, bgBottom;  // a region with no person
};

// gtest finds this overload through the argument's namespace and uses it to show the parameter in
// messages. Without it the struct would be printed as raw bytes.
void PrintTo(const PersonCase& c, std::ostream* os) {
    *os << c.key << (c.wide ? " wide" : " square");
}

class PersonNetworkTest : public ::testing::TestWithParam<PersonCase> {};

using testsupport::intersectionOverUnion;

// Bits are packed with the most significant first, so pixel 10 is in byte 1 at shift 7 - 2 = 5.
// Reading them the other way round would mirror each group of eight pixels. The array must hold
// count / 8 bytes, rounded up.
std::vector<bool> unpackBits(const NpyArray& packed, size_t count) {
    std::vector<bool> bits(count);
    for (size_t i = 0; i < count; ++i) bits[i] = (packed.data[i / 8] >> (7 - i % 8)) & 1;
    return bits;
}

TEST_P(PersonNetworkTest, MaskMatchesTheReferenceAndThePhoto) {
    const PersonCase& c = GetParam();
    Image photo;
    if (!loadPhoto(peoplePhoto(c.file), &photo)) GTEST_SKIP() << "photo not found: " << peoplePhoto(c.file);
    const int width = 256;
    const int height = c.wide ? 144 : 256;
    auto network = loadNetwork(c.wide ? nn::kModelPersonWide : nn::kModelPersonSquare);
    writePhotoInput(*network, reduceImage(photo, width, height), 0.003921569f, 0.0f);
    network->run();
    const float* mask = network->tensorData(network->outputIndex());
    const size_t pixels = size_t(width) * size_t(height);

    const std::string stem = std::string("person_") + c.key + (c.wide ? "_wide" : "_square");
    const Stats reference = compare(sampleEveryFifth(mask, width, height), loadFixture(stem + ".npy").floats());
    EXPECT_LE(reference.maxAbs, 1e-4);

    std::vector<bool> isPerson(pixels);
    for (size_t i = 0; i < pixels; ++i) isPerson[i] = mask[i] > 0.5f;
    // The masks are compared after thresholding, which leaves room for a few pixels that sit right
    // at 0.5: with a union of 10000 pixels, ten may differ and still give 0.999.
    const double iou = intersectionOverUnion(isPerson, unpackBits(loadFixture(stem + "_bits.npy"), pixels));
    std::printf("[ person ] %s %s: IoU %.6f against the reference mask, max abs difference %.3g\n", c.key,
                c.wide ? "144x256" : "256x256", iou, reference.maxAbs);
    RecordProperty("iou", std::to_string(iou));
    EXPECT_GE(iou, 0.999);

    // The person is found at a point that shows them...
    const int px = int(c.personX * float(width));
    const int py = int(c.personY * float(height));
    // Tests a 3x3 block so that one lucky pixel is not enough. The block is not clipped, so the
    // chosen point must lie at least one pixel inside the mask. For the square p01 case the centre
    // is column 133, row 115.
    for (int y = py - 1; y <= py + 1; ++y) {
        for (int x = px - 1; x <= px + 1; ++x) EXPECT_GT(mask[y * width + x], 0.5f) << "at " << x << ", " << y;
    }
    // ...and not in a region of plain background.
    int64_t inRegion = 0, background = 0;
    for (int y = int(c.bgTop * float(height)); y < int(c.bgBottom * float(height)); ++y) {
        for (int x = int(c.bgLeft * float(width)); x < int(c.bgRight * float(width)); ++x) {
            ++inRegion;
            background += mask[y * width + x] < 0.5f;
        }
    }
    // Allows up to 5 % stray pixels. The square p01 region spans columns 166 to 255 and rows 0 to
    // 127, which is 11520 pixels, so at least 10944 must be background.
    EXPECT_GE(double(background), 0.95 * double(inRegion));
    EXPECT_GE(*std::min_element(mask, mask + pixels), 0.0f);
    EXPECT_LE(*std::max_element(mask, mask + pixels), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PersonNetworkTest,
    ::testing::Values(
        PersonCase{"p01", "p01_two_people_room_1920x1080.png", false, 0.52f, 0.45f, 0.65f, 1.0f, 0.0f, 0.5f},
        PersonCase{"p01", "p01_two_people_room_1920x1080.png", true, 0.5f, 0.5f, 0.65f, 1.0f, 0.0f, 0.5f},
        PersonCase{"p02", "p02_woman_outdoor_1920x1080.png", false, 0.4f, 0.7f, 0.75f, 1.0f, 0.0f, 1.0f},
        PersonCase{"p02", "p02_woman_outdoor_1920x1080.png", true, 0.45f, 0.7f, 0.75f, 1.0f, 0.0f, 1.0f},
        PersonCase{"p09", "p09_astronaut_portrait_512.png", false, 0.45f, 0.55f, 0.8f, 1.0f, 0.0f, 0.4f},
        PersonCase{"p09", "p09_astronaut_portrait_512.png", true, 0.45f, 0.6f, 0.8f, 1.0f, 0.0f, 0.4f}),
    [](const ::testing::TestParamInfo<PersonCase>& test) {
        // gtest needs unique test names made of letters, digits and underscores. Each key occurs
        // twice, so the shape suffix tells the cases apart.
        return std::string(test.param.key) + (test.param.wide ? "_wide" : "_square");
    });

// The same view without the person: nothing may be taken for one.
TEST(PersonNetwork, EmptySceneHasNoPerson) {
    Image photo;
    const std::string path = peoplePhoto("p02_woman_outdoor_1920x1080_cleanplate.png");
    if (!loadPhoto(path, &photo)) GTEST_SKIP() << "photo not found: " << path;
    for (const bool wide : {false, true}) {
        const int height = wide ? 144 : 256;
        auto network = loadNetwork(wide ? nn::kModelPersonWide : nn::kModelPersonSquare);
        writePhotoInput(*network, reduceImage(photo, 256, height), 0.003921569f, 0.0f);
        network->run();
        const float* mask = network->tensorData(network->outputIndex());
        // Judged on the maximum, so a single pixel reaching 0.5 anywhere fails the test.
        EXPECT_LT(*std::max_element(mask, mask + 256 * height), 0.5f) << (wide ? "wide" : "square");
    }
}

// Face anchors in output order: a 16x16 grid with 2 anchors per cell, then
// an 8x8 grid with 6; every anchor of a cell shares the cell's centre.
struct Anchor {
    float x, y;
};

// The loop order is what links an anchor to its outputs: entry i belongs to scores[i] and to the
// 16 regressors from i * 16. The first grid gives 16 * 16 * 2 = 512 anchors and the second 8 * 8 *
// 6 = 384. Anchor 700 is number 188 of the second grid, so cell 188 / 6 = 31, row 3, column 7,
// centre (0.9375, 0.4375).
std::vector<Anchor> faceAnchors() {
    std::vector<Anchor> anchors;
    for (const auto& [grid, perCell] : {std::pair<int, int>{16, 2}, std::pair<int, int>{8, 6}}) {
        for (int row = 0; row < grid; ++row) {
            for (int col = 0; col < grid; ++col) {
                for (int k = 0; k < perCell; ++k) {
                    anchors.push_back({(float(col) + 0.5f) / float(grid), (float(row) + 0.5f) / float(grid)});
                }
            }
        }
    }
    return anchors;
}

// A sigmoid: a score of 0 gives 0.5. Clamping bounds the exponent, and very large scores all round
// to 1.
float faceProbability(float logit) {
    return 1.0f / (1.0f + std::exp(-std::clamp(logit, -100.0f, 100.0f)));
}

struct FaceCase {
    const char* key;
    const char* file;
    bool hasFixture;  // PNG photos have golden outputs; JPEG decoders differ
    float faceLeft, faceRight, faceTop, faceBottom;  // where the face is, 0..1 of the crop
    // Bounds for both the width and the height of the found box, as fractions of the crop.
    float minSize, maxSize;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << c.key;
}

class FaceNetworkTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceNetworkTest, BestAnchorLiesOnTheFace) {
    const FaceCase& c = GetParam();
    Image photo;
    if (!loadPhoto(peoplePhoto(c.file), &photo)) GTEST_SKIP() << "photo not found: " << peoplePhoto(c.file);
    auto network = loadNetwork(nn::kModelFace);
    writePhotoInput(*network, reduceImage(photo, 128, 128), 0.007843138f, 1.0f);
    network->run();
    const float* regressors = network->tensorData(network->outputIndex());
    const float* scores = network->tensorData(network->secondOutputIndex());

    const std::vector<Anchor> anchors = faceAnchors();
    // Guards the loops below, which use anchor numbers to index both output tensors.
    ASSERT_EQ(anchors.size(), 896u);
    size_t best = 0;
    for (size_t i = 1; i < anchors.size(); ++i) {
        // The strict comparison keeps the earliest anchor when probabilities are equal, which can
        // happen once large scores have rounded to the same value.
        if (faceProbability(scores[i]) > faceProbability(scores[best])) best = i;
    }
    // Each anchor has 16 regressors, of which the first four are the centre offset in x and y, the
    // width and the height, in pixels of the 128-pixel input. Dividing by 128 brings them to the
    // anchors' 0..1 scale: an anchor centred at 0.46875 with an offset of 4 gives 0.5.
    const float* r = regressors + best * 16;
    const float centreX = anchors[best].x + r[0] / 128.0f;
    const float centreY = anchors[best].y + r[1] / 128.0f;
    const float probability = faceProbability(scores[best]);
    std::printf("[ face ] %s: anchor %zu, probability %.6f, centre (%.3f, %.3f), size %.3f x %.3f\n", c.key, best,
                probability, centreX, centreY, r[2] / 128.0f, r[3] / 128.0f);
    RecordProperty("face_probability", std::to_string(probability));

    EXPECT_GT(probability, 0.5f);
    EXPECT_GT(centreX, c.faceLeft);
    EXPECT_LT(centreX, c.faceRight);
    EXPECT_GT(centreY, c.faceTop);
    EXPECT_LT(centreY, c.faceBottom);
    for (const float size : {r[2] / 128.0f, r[3] / 128.0f}) {
        EXPECT_GT(size, c.minSize);
        EXPECT_LT(size, c.maxSize);
    }

    if (!c.hasFixture) return;
    const std::vector<float> golden = loadFixture(std::string("face_") + c.key + ".npy").floats();
    // The fixture stores five values per anchor: the score, then the first four regressors. The
    // other twelve regressors are not compared.
    ASSERT_EQ(golden.size(), 896u * 5);
    double maxDifference = 0.0;
    for (size_t i = 0; i < 896; ++i) {
        const float got[5] = {scores[i], regressors[i * 16], regressors[i * 16 + 1], regressors[i * 16 + 2],
                              regressors[i * 16 + 3]};
        for (size_t k = 0; k < 5; ++k) {
            const double want = golden[i * 5 + k];
            const double difference = std::fabs(double(got[k]) - want);
            maxDifference = std::max(maxDifference, difference);
            // The tolerance is absolute for small values and relative for large ones: 1e-4 for an
            // expected 0.2, but 0.005 for an expected 50, since float error grows with magnitude.
            EXPECT_LE(difference, 1e-4 * std::max(1.0, std::fabs(want))) << "anchor " << i << " value " << k;
        }
    }
    std::printf("[ face ] %s: max difference to the reference %.3g\n", c.key, maxDifference);
}

INSTANTIATE_TEST_SUITE_P(Photos, FaceNetworkTest,
                         ::testing::Values(FaceCase{"p09", "p09_astronaut_portrait_512.png", true, 0.35f, 0.54f,
                                                    0.13f, 0.37f, 0.09f, 0.30f},
                                           FaceCase{"p10", "p10_grace_hopper_portrait.jpg", false, 0.31f, 0.72f,
                                                    0.19f, 0.56f, 0.20f, 0.60f}),
                         [](const ::testing::TestParamInfo<FaceCase>& test) { return std::string(test.param.key); });

}  // namespace
