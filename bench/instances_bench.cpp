// Several layers of the effect in one host: N instances at the output size,
// each drawing a shared photo through plugMain on the one render thread as a
// host composes its layers, both analysis workers of every instance running.
// Prints, for each N, the resident memory each instance adds and what the
// render thread paid per frame call (median, p99, slowest) and per composed
// frame. Given a second build, every N runs through both in turn, for
// figures from one run on one machine. Linux only: memory is read from /proc.
//
// Mesa's llvmpipe renders on the CPU beside the workers: the frame figures
// are those of a software rasteriser sharing the cores with the analyses.
//
// usage: instances_bench PLUGIN [BASELINE_PLUGIN] SHARED_DIR [--size WxH] [--counts 1,2,4,8] [--seconds S]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/harness_contract.h"
#include "bench/command_line.h"
#include "host/host.h"
#include "host/performer_composite.h"
#include "host/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> plugins;
    std::string sharedDir;
    int width = 1280;
    int height = 720;
    std::vector<int> counts{1, 2, 4, 8};
    double seconds = 8.0;
};

bool parse(int argc, char** argv, Options& options) {
    bench::CommandLine line;
    if (!bench::splitCommandLine(argc, argv, line)) return false;
    for (const auto& [name, value] : line.options) {
        if (name == "--size") {
            if (!bench::parseSize(value, options.width, options.height)) return false;
        } else if (name == "--counts") {
            options.counts = bench::commaList<int>(value);
        } else if (name == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    if (!bench::pluginsAndSharedDir(line.positional, options.plugins, options.sharedDir)) return false;
    for (int n : options.counts)
        if (n < 1) return false;
    return options.width > 0 && options.height > 0 && options.seconds > 0.0 && !options.counts.empty();
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

struct Figures {
    double kbPerInstance = 0.0;
    double callMedianMs = 0.0, callP99Ms = 0.0, callSlowestMs = 0.0;
    double frameP99Ms = 0.0;
    double workerCpuPerSecond = 0.0;  // all instances' workers together
    int frames = 0;
};

// N instances, each with its own input texture and framebuffer, drawn in
// turn once per composed frame at up to 30 fps for `seconds`; false with
// `error` when an instance cannot be made or a frame call fails.
bool runInstances(const host::PluginLibrary& plugin, const host::Image& picture, const Options& options, int count,
                  Figures& figures, std::string& error) {
    const long before = residentKb();
    std::vector<std::unique_ptr<host::FrameRig>> rigs;
    std::vector<ffgl::InstanceHandle> instances;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        rigs.push_back(std::make_unique<host::FrameRig>());
        ok = rigs.back()->create(picture, picture.width, picture.height, options.width, options.height, error);
        if (!ok) break;
        instances.push_back(plugin.instantiate(static_cast<uint32_t>(options.width),
                                               static_cast<uint32_t>(options.height)));
        if (instances.back() == nullptr) {
            error = "an instance could not be made";
            ok = false;
        }
    }
    std::vector<double> calls;
    std::vector<double> composed;
    long peak = residentKb();
    const Clock::time_point start = Clock::now();
    const auto frameStep = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
    Clock::time_point next = start;
    while (ok && Clock::now() - start < std::chrono::duration<double>(options.seconds)) {
        std::this_thread::sleep_until(next);
        next += frameStep;
        const Clock::time_point frameStart = Clock::now();
        for (int i = 0; i < count && ok; ++i) {
            const Clock::time_point callStart = Clock::now();
            ok = plugin.processFrame(instances[static_cast<size_t>(i)], rigs[static_cast<size_t>(i)]->record()) ==
                 ffgl::kSuccess;
            calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - callStart).count());
        }
        composed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - frameStart).count());
        if (Clock::now() > next) next = Clock::now();  // behind: no burst to catch up
        peak = std::max(peak, residentKb());
    }
    if (!ok && error.empty()) error = "a frame call failed";
    // Workers start with the first frame, so all they used is since start.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Both analysis workers of every instance alive now.
    figures.workerCpuPerSecond =
        host::cpuSecondsOfThreadsNamed(
            {contract::kPersonWorkerThreadName, contract::kDetectorThreadName, contract::kDepthWorkerThreadName}) /
        wall;
    for (ffgl::InstanceHandle instance : instances)
        if (instance != nullptr) plugin.deinstantiate(instance);
    for (auto& rig : rigs) rig->release();
    malloc_trim(0);  // what the run freed goes back, so the next run starts from the same floor
    if (!ok) return false;
    figures.kbPerInstance = static_cast<double>(peak - before) / count;
    figures.callMedianMs = quantile(calls, 0.5);
    figures.callP99Ms = quantile(calls, 0.99);
    figures.callSlowestMs = quantile(calls, 1.0);
    figures.frameP99Ms = quantile(composed, 0.99);
    figures.frames = static_cast<int>(composed.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: instances_bench PLUGIN [BASELINE_PLUGIN] SHARED_DIR [--size WxH] "
                             "[--counts 1,2,4,8] [--seconds S]\n");
        return 2;
    }
    std::string error;
    host::HeadlessGl gl;
    if (!gl.create(error)) {
        std::fprintf(stderr, "instances_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<host::PluginLibrary>> plugins;
    for (const std::string& path : options.plugins) {
        plugins.push_back(std::make_unique<host::PluginLibrary>());
        if (!plugins.back()->open(path, error)) {
            std::fprintf(stderr, "instances_bench: %s\n", error.c_str());
            return 1;
        }
    }
    host::Image photo;
    if (!host::loadImage(options.sharedDir + "/testdata/people/p02_woman_outdoor_1920x1080.png", photo, error)) {
        std::fprintf(stderr, "instances_bench: %s\n", error.c_str());
        return 1;
    }
    host::Image picture = host::coverFrame(photo, options.width, options.height);
    host::premultiply(picture);

    std::printf("%dx%d, %.0f s per run, frames paced at 30 fps; %u hardware threads\n\n", options.width,
                options.height, options.seconds, std::thread::hardware_concurrency());
    std::printf("%9s  %-8s  %10s  %9s  %8s  %8s  %12s  %6s  %15s\n", "instances", "plugin", "MB each", "call p50",
                "call p99", "slowest", "frame p99 ms", "frames", "workers cpu s/s");
    for (int count : options.counts) {
        for (size_t p = 0; p < plugins.size(); ++p) {
            Figures figures;
            if (!runInstances(*plugins[p], picture, options, count, figures, error)) {
                std::fprintf(stderr, "instances_bench: %s\n", error.c_str());
                return 1;
            }
            std::printf("%9d  %-8s  %10.1f  %9.2f  %8.2f  %8.2f  %12.2f  %6d  %15.2f\n", count,
                        p == 0 ? "new" : "baseline", figures.kbPerInstance / 1024.0, figures.callMedianMs,
                        figures.callP99Ms, figures.callSlowestMs, figures.frameP99Ms, figures.frames,
                        figures.workerCpuPerSecond);
            std::fflush(stdout);
        }
    }
    return 0;
}
