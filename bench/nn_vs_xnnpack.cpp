// Our runtime against XNNPACK (f32, one thread) on the embedded networks,
// both timed in this one process run: per network our time on the SSE2
// baseline path and on the widest path the CPU has, XNNPACK's, the ratio, our GFLOP/s and its fraction of this core's measured peak. Before
// timing, XNNPACK's output is checked against ours (to rounding: it fuses
// multiply-adds and orders sums its own way), so both do the same work.
//
//   nn_vs_xnnpack [runs]   (default 30 timed runs per network and engine)
#include <xnnpack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/peak.h"
#include "bench/xnnpack_graph.h"
#include "nn/kernels/kernels.h"
#include "nn/models.h"
#include "nn/network.h"

namespace {

struct NetworkCase {
    const char* name;
    const nn::ModelDescriptor* model;
    float low, high;
};

// Multiply-adds of the convolutions, which are nearly all the arithmetic.
double multiplyAdds(const nn::ModelDescriptor& m) {
    double total = 0;
    for (int32_t i = 0; i < m.opCount; ++i) {
        const nn::OpRow& r = m.ops[i];
        const nn::TensorShape& in = m.tensors[r.input];
        const nn::TensorShape& out = m.tensors[r.output];
        const double window = double(r.fields.window.kernelH) * r.fields.window.kernelW;
        if (r.kind == int32_t(nn::OpKind::Conv2D)) total += double(out.h) * out.w * out.c * in.c * window;
        if (r.kind == int32_t(nn::OpKind::DepthwiseConv2D)) total += double(out.h) * out.w * out.c * window;
        if (r.kind == int32_t(nn::OpKind::TransposeConv2D)) total += double(in.h) * in.w * in.c * out.c * window;
    }
    return total;
}

void fillInput(nn::Network& net, float low, float high) {
    const nn::TensorShape& s = net.tensorShape(net.inputIndex());
    float* input = net.tensorData(net.inputIndex());
    for (int64_t i = 0; i < nn::elementCount(s); ++i) {
        input[i] = low + (high - low) * static_cast<float>((i * 37) % 256) / 255.0f;
    }
}

template <typename Run>
double medianMilliseconds(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (xnn_initialize(nullptr) != xnn_status_success) {
        std::fprintf(stderr, "XNNPACK failed to initialise\n");
        return 1;
    }
    const bench::Peak measured = bench::measurePeak();
    const double peak = measured.gflops > 0 ? measured.gflops : 1.0;
    std::printf("peak (separate %s mul and add, one core): %.1f GFLOP/s\n", measured.isa, measured.gflops);
    std::printf("our kernels: %s path; medians of %d runs, interleaved\n\n", nn::isaName(nn::widestIsaOfThisCpu()),
                runs);
    std::printf("%-14s %9s %9s %9s %7s %8s %8s %9s %s\n", "network", "sse2 ms", "ours ms", "xnn ms", "ratio", "GFLOP/s", "of peak",
                "xnn GF/s", "max |diff| / max |out|");

    const NetworkCase cases[] = {
        {"depth", &nn::kModelDepth, 0.0f, 1.0f},
        {"person_square", &nn::kModelPersonSquare, 0.0f, 1.0f},
        {"person_wide", &nn::kModelPersonWide, 0.0f, 1.0f},
        {"face", &nn::kModelFace, -1.0f, 1.0f},
        {"detector", &nn::kModelDetectorWide, -1.0f, 1.0f},
    };
    bool agreed = true;
    for (const NetworkCase& c : cases) {
        nn::Network net;
        net.load(*c.model);
        fillInput(net, c.low, c.high);
        nn::Network baseline;
        baseline.load(*c.model, nn::Isa::Sse2);
        fillInput(baseline, c.low, c.high);
        const double flops = 2.0 * multiplyAdds(*c.model);

        bench::XnnpackGraph graph;
        xnn_runtime_t runtime = nullptr;
        bool built = bench::buildXnnpackGraph(*c.model, graph) &&
                           xnn_create_runtime_v2(graph.subgraph, nullptr, 0, &runtime) == xnn_status_success;
        std::vector<std::vector<float>> theirs;
        if (built) {
            std::vector<xnn_external_value> values = {{graph.inputId, net.tensorData(net.inputIndex())}};
            for (uint32_t id : graph.outputIds) {
                theirs.emplace_back(static_cast<size_t>(nn::elementCount(c.model->tensors[id])));
                values.push_back({id, theirs.back().data()});
            }
            built = xnn_setup_runtime(runtime, values.size(), values.data()) == xnn_status_success;
        }
        // Agreement, once, before timing, on every tensor XNNPACK hands back
        // (a network keeping all its tensors shows ours).
        nn::Network::Options keep;
        keep.keepEveryTensor = true;
        nn::Network whole;
        whole.load(*c.model, keep);
        fillInput(whole, c.low, c.high);
        whole.run();
        double maxDiff = 0, maxOut = 0;
        if (built) {
            xnn_invoke_runtime(runtime);
            for (size_t o = 0; o < graph.outputIds.size(); ++o) {
                const float* ours = whole.tensorData(int32_t(graph.outputIds[o]));
                for (size_t i = 0; i < theirs[o].size(); ++i) {
                    maxDiff = std::max(maxDiff, double(std::fabs(ours[i] - theirs[o][i])));
                    maxOut = std::max(maxOut, double(std::fabs(ours[i])));
                }
            }
        }
        // Interleaved halves, so a change in the machine's load hits both.
        double baselineMs = 0, ourMs = 0, theirMs = 0;
        for (int half = 0; half < 2; ++half) {
            baselineMs += medianMilliseconds(runs / 2 + 1, [&] { baseline.run(); }) / 2;
            ourMs += medianMilliseconds(runs / 2 + 1, [&] { net.run(); }) / 2;
            if (built) theirMs += medianMilliseconds(runs / 2 + 1, [&] { xnn_invoke_runtime(runtime); }) / 2;
        }
        const double gflops = flops / ourMs / 1e6;
        if (built) {
            const double relative = maxOut > 0 ? maxDiff / maxOut : maxDiff;
            const bool close = relative <= 1e-3;
            agreed = agreed && close;
            std::printf("%-14s %9.2f %9.2f %9.2f %7.2f %8.1f %7.0f%% %9.1f %.2e%s\n", c.name, baselineMs, ourMs, theirMs,
                        ourMs / theirMs, gflops, 100.0 * gflops / peak, flops / theirMs / 1e6, relative,
                        close ? "" : "  DISAGREE");
        } else {
            std::printf("%-14s %9.2f %9.2f %9s %7s %8.1f %7.0f%% %9s (XNNPACK: %s unsupported)\n", c.name, baselineMs,
                        ourMs, "-", "-",
                        gflops, 100.0 * gflops / peak, "-", graph.unsupported.c_str());
        }
        if (runtime != nullptr) xnn_delete_runtime(runtime);
        bench::releaseXnnpackGraph(graph);
    }

    // Tensor memory of one loaded network: the planned block against the
    // least any plan could use and one buffer per tensor, as before planning.
    std::printf("\n%-14s %9s %11s %7s %12s %11s\n", "network", "arena MB", "at least MB", "ratio", "separate MB",
                "weights MB");
    for (const NetworkCase& c : cases) {
        nn::Network net;
        net.load(*c.model);
        const nn::ArenaPlan& plan = net.arenaPlan();
        const auto mb = [](size_t floats) { return static_cast<double>(floats) * 4.0 / 1e6; };
        std::printf("%-14s %9.2f %11.2f %7.3f %12.2f %11.2f\n", c.name, mb(plan.floats), mb(plan.lowerBound),
                    mb(plan.floats) / mb(plan.lowerBound), mb(plan.separate),
                    static_cast<double>(nn::ExpandedWeights::expand(*c.model)->bytes()) / 1e6);
    }
    return agreed ? 0 : 1;
}
