// CPU inference speed: one run of each embedded network on one thread, as
// the analysis workers call it, and every variant of the convolution
// families on a layer of the embedded networks, so that the variant the
// runtime dispatches to can be seen to be the fastest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nn/kernels/kernels.h"
#include "nn/models.h"
#include "nn/network.h"

namespace {

// A smooth, deterministic picture in the input's value range.
void fillInput(nn::Network& net, float low, float high) {
    // The shape and buffer both come from the network, so a model has to be loaded before this is
    // called.
    const nn::TensorShape& shape = net.tensorShape(net.inputIndex());
    float* input = net.tensorData(net.inputIndex());
    for (int32_t y = 0; y < shape.h; ++y) {
        for (int32_t x = 0; x < shape.w; ++x) {
            for (int32_t c = 0; c < shape.c; ++c) {
                // The remainder keeps the pattern between 0 and 255, so t runs from 0 to 1 and the
                // result stays within low to high. For x = 10, y = 4, c = 1 the sum is 70 + 12 +
                // 50 = 132, t is about 0.518, and a range of -1 to 1 gives about 0.035.
                const float t = static_cast<float>((x * 7 + y * 3 + c * 50) % 256) / 255.0f;
                // Channels are interleaved: the values of one pixel lie side by side, pixels
                // follow along the row, then row after row. Widening y first keeps the whole index
                // in 64 bits.
                input[(static_cast<int64_t>(y) * shape.w + x) * shape.c + c] = low + (high - low) * t;
            }
        }
    }
}

// Loading and filling happen before the state loop, so the reported time covers run() and the two
// barriers but no set-up.
void runNetwork(benchmark::State& state, const nn::ModelDescriptor& model, float low, float high) {
    nn::Network net;
    net.load(model);
    fillInput(net, low, high);
    for (auto _ : state) {
        net.run();
        // The output is never read here; handing its address to the library and clobbering memory
        // makes the compiler treat the results as used, so the work has to be done in each
        // iteration.
        benchmark::DoNotOptimize(net.tensorData(net.outputIndex()));
        benchmark::ClobberMemory();
    }
}

// The last two arguments are the value range of the input picture: the face and detector networks
// get -1 to 1, the person and depth networks 0 to 1.
void BM_PersonSquare(benchmark::State& state) { runNetwork(state, nn::kModelPersonSquare, 0.0f, 1.0f); }
void BM_PersonWide(benchmark::State& state) { runNetwork(state, nn::kModelPersonWide, 0.0f, 1.0f); }
void BM_Face(benchmark::State& state) { runNetwork(state, nn::kModelFace, -1.0f, 1.0f); }
void BM_Depth(benchmark::State& state) { runNetwork(state, nn::kModelDepth, 0.0f, 1.0f); }
void BM_DetectorWide(benchmark::State& state) { runNetwork(state, nn::kModelDetectorWide, -1.0f, 1.0f); }
void BM_DetectorStandard(benchmark::State& state) { runNetwork(state, nn::kModelDetectorStandard, -1.0f, 1.0f); }

// These macros register during static initialisation, before main runs; the kernel benchmarks are
// added later, from main.
BENCHMARK(BM_PersonSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersonWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Depth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorStandard)->Unit(benchmark::kMillisecond);

// ---- single kernels, every variant of the list for the two hot families

struct ConvLayer {
    nn::WindowParams params;
    nn::TensorShape in;
    nn::TensorShape out;
    // Number of floats in the weight buffer. runConvKernel allocates exactly this many without
    // checking it against the shapes, so it must change together with the kernel size or channels.
    int64_t weightCount;
};

// Buffers are allocated and filled with constants outside the timed loop. Every variant of a
// family therefore gets the same values and sizes, and only the kernel call differs between them.
void runConvKernel(benchmark::State& state, nn::ConvKernel* kernel, const ConvLayer& layer) {
    std::vector<float> input(static_cast<std::size_t>(nn::elementCount(layer.in)), 0.5f);
    std::vector<float> weights(static_cast<std::size_t>(layer.weightCount), 0.01f);
    // One bias per output channel.
    std::vector<float> bias(static_cast<std::size_t>(layer.out.c), 0.1f);
    std::vector<float> output(static_cast<std::size_t>(nn::elementCount(layer.out)));
    for (auto _ : state) {
        kernel(layer.params, layer.in, input.data(), weights.data(), bias.data(), layer.out, output.data());
        benchmark::ClobberMemory();
    }
}

// The depth network's 28x28 pointwise layer, 144 -> 256 channels.
ConvLayer pointwiseLayer() {
    ConvLayer layer;
    layer.params.activation = nn::kActRelu6;
    layer.in = {1, 28, 28, 144};
    layer.out = {1, 28, 28, 256};
    // A pointwise layer has one weight for each pair of input and output channel, here 36,864.
    layer.weightCount = 144 * 256;
    return layer;
}

// The depth network's 112x112 depthwise 5x5 layer with 56 channels.
ConvLayer depthwiseLayer() {
    ConvLayer layer;
    layer.params.kernelH = 5;
    layer.params.kernelW = 5;
    // A 5x5 window centred on the first pixel reaches two rows and columns outside the picture;
    // this padding lets 112 positions in give 112 out.
    layer.params.padTop = 2;
    layer.params.padLeft = 2;
    layer.params.activation = nn::kActRelu;
    layer.in = {1, 112, 112, 56};
    layer.out = {1, 112, 112, 56};
    // Depthwise means each channel has its own 5x5 window and channels are not mixed, so the count
    // is 25 * 56 = 1400, with no product of input and output channels.
    layer.weightCount = 25 * 56;
    return layer;
}

// The person networks' stem: 3x3 stride 2, 256x256x3 -> 128x128x16.
ConvLayer stemLayer() {
    ConvLayer layer;
    layer.params.kernelH = 3;
    layer.params.kernelW = 3;
    layer.params.strideX = 2;
    layer.params.strideY = 2;
    layer.in = {1, 256, 256, 3};
    layer.out = {1, 128, 128, 16};
    // Unlike the depthwise case, each of the 16 outputs has a 3x3 window over all 3 inputs: 432
    // weights.
    layer.weightCount = 9 * 3 * 16;
    return layer;
}

// The person networks' last layer: 2x2 stride 2, 128x128x16 -> 256x256x1.
ConvLayer upsampleLayer() {
    ConvLayer layer;
    layer.params.kernelH = 2;
    layer.params.kernelW = 2;
    // The stride equals the window size, so each input pixel spreads over its own 2x2 output block
    // and the blocks tile without overlap: 128 * 2 = 256.
    layer.params.strideX = 2;
    layer.params.strideY = 2;
    layer.in = {1, 128, 128, 16};
    layer.out = {1, 256, 256, 1};
    layer.weightCount = 4 * 16;
    return layer;
}

// The person networks' narrow layers: pointwise 32x32x88 -> 24 and the
// 128x128x16 depthwise 3x3 of the decoder.
ConvLayer narrowPointwiseLayer() {
    ConvLayer layer;
    layer.in = {1, 32, 32, 88};
    layer.out = {1, 32, 32, 24};
    layer.weightCount = 88 * 24;
    return layer;
}

ConvLayer narrowDepthwiseLayer() {
    ConvLayer layer;
    layer.params.kernelH = 3;
    layer.params.kernelW = 3;
    layer.params.padTop = 1;
    layer.params.padLeft = 1;
    layer.in = {1, 128, 128, 16};
    layer.out = {1, 128, 128, 16};
    layer.weightCount = 9 * 16;
    return layer;
}

// Registers the convolution families; every other kernel type is
// skipped by the template overload.
void registerVariant(const std::string& family, const std::string& name, nn::ConvKernel* kernel) {
    // The family strings must match the spelling in NN_KERNEL_VARIANTS. A ConvKernel of another
    // family falls through all branches and is silently not registered.
    if (family == "conv2d") {
        // The lambda runs long after this function has returned, so it captures the kernel pointer
        // by value and builds its layer itself when called.
        benchmark::RegisterBenchmark(("BM_Kernel/" + name + "/256x256x3to16_3x3s2").c_str(),
                                     [kernel](benchmark::State& state) { runConvKernel(state, kernel, stemLayer()); })
            ->Unit(benchmark::kMicrosecond);
    } else if (family == "transposeConv2d") {
        benchmark::RegisterBenchmark(("BM_Kernel/" + name + "/128x128x16to256x256x1").c_str(),
                                     [kernel](benchmark::State& state) { runConvKernel(state, kernel, upsampleLayer()); })
            ->Unit(benchmark::kMicrosecond);
    } else if (family == "conv1x1") {
        // Pointwise and depthwise variants are each timed on two layers, a wide and a narrow one,
        // since the fastest variant may depend on the channel count.
        benchmark::RegisterBenchmark(("BM_Kernel/" + name + "/28x28x144to256").c_str(),
                                     [kernel](benchmark::State& state) { runConvKernel(state, kernel, pointwiseLayer()); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("BM_Kernel/" + name + "/32x32x88to24").c_str(),
            [kernel](benchmark::State& state) { runConvKernel(state, kernel, narrowPointwiseLayer()); })
            ->Unit(benchmark::kMicrosecond);
    } else if (family == "dwconv2d") {
        benchmark::RegisterBenchmark(("BM_Kernel/" + name + "/112x112x56_5x5").c_str(),
                                     [kernel](benchmark::State& state) { runConvKernel(state, kernel, depthwiseLayer()); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("BM_Kernel/" + name + "/128x128x16_3x3").c_str(),
            [kernel](benchmark::State& state) { runConvKernel(state, kernel, narrowDepthwiseLayer()); })
            ->Unit(benchmark::kMicrosecond);
    }
}

// For a ConvKernel pointer both overloads fit equally well and C++ prefers the plain function; a
// pointer to any other kernel type fits only this empty template.
template <typename OtherKernel>
void registerVariant(const std::string&, const std::string&, OtherKernel*) {}

void registerKernelBenchmarks() {
// Each list entry becomes one call: the names are turned into strings, and the type of the
// function's address selects the overload. Type and isa are not used here.
#define NN_REGISTER_VARIANT(family, Type, name, isa) registerVariant(#family, #name, &nn::name);
    NN_KERNEL_VARIANTS(NN_REGISTER_VARIANT)
#undef NN_REGISTER_VARIANT
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    registerKernelBenchmarks();
    // Removes the flags the library knows from argv, so anything still left is reported as
    // unrecognised and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
