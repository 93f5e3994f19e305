// What a host's render thread pays per plugMain frame call, with both
// analysis workers running beside it: median and p99 of effect frames and of
// bypassed frames (Mix 0) at 640x360 and 1920x1080, and what the person
// mask's motion compensation adds at 1280x720 and 1920x1080, with the
// workers running and with them slowed down. Then the proof that the
// render thread never waits for the workers: the same frames with every
// network run made 500 ms slower must not get slower themselves.
//
// The plugin is linked into this process (not loaded from the .so) so the
// slow-down seam is reachable; the calls still go through plugMain only.
// Mesa's llvmpipe renders on the CPU: the figures are those of a software
// rasteriser, not of a GPU.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "analysis/worker_seam.h"
#include "base/harness_contract.h"
#include "ffgl/ffgl_abi.h"
#include "host/host.h"

extern "C" ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, ffgl::InstanceHandle instance);
extern "C" void SetLogCallback(ffgl::LogCallback callback);

namespace {

using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<double> ms;
    double quantile(double q) const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
        return sorted[index];
    }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

// A picture with some structure, so the analyses have something to chew on.
host::Image testPicture(int width, int height) {
    host::Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>(((x / 32 + y / 32) % 2) * 200);
            p[3] = 255;
        }
    return image;
}

struct Instance {
    const host::PluginLibrary& plugin;
    host::FrameRig rig;
    ffgl::InstanceHandle handle = nullptr;
    int mixIndex = -1;

    Instance(const host::PluginLibrary& library, int width, int height) : plugin(library) {
        std::string error;
        const host::Image picture = testPicture(width, height);
        if (!rig.create(picture, width, height, width, height, error)) std::fprintf(stderr, "rig: %s\n", error.c_str());
        handle = plugin.instantiate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        mixIndex = plugin.parameterIndex("Mix");
        if (handle == nullptr || mixIndex < 0) {
            std::fprintf(stderr, "the plugin would not create an instance at %dx%d\n", width, height);
            std::exit(1);
        }
    }
    ~Instance() {
        if (handle != nullptr) plugin.deinstantiate(handle);
        rig.release();
    }
    double frameMs() {
        const auto start = Clock::now();
        plugin.processFrame(handle, rig.record());
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    void setMix(float mix) { plugin.setParameter(handle, static_cast<uint32_t>(mixIndex), mix); }
    // Frames a host would present, until both analyses have delivered.
    void warmUp() {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit &&
               (host::findLabelledTexture(contract::kDepthMapLabel) == 0 ||
                host::findLabelledTexture(contract::kPersonMaskLabel) == 0)) {
            frameMs();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    Timings run(int frames, int gapMs) {
        Timings timings;
        for (int i = 0; i < frames; ++i) {
            timings.ms.push_back(frameMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        return timings;
    }
};

void frameCosts(const host::PluginLibrary& plugin, int width, int height, int frames) {
    Instance instance(plugin, width, height);
    instance.warmUp();
    const Timings effect = instance.run(frames, 16);
    instance.setMix(0.0f);
    const Timings bypass = instance.run(frames, 16);
    std::printf("%4dx%-4d  effect frame  median %7.2f ms  p99 %7.2f ms   bypass frame  median %6.2f ms  p99 %6.2f ms"
                "  (%d frames each)\n",
                width, height, effect.quantile(0.5), effect.quantile(0.99), bypass.quantile(0.5),
                bypass.quantile(0.99), frames);
}

// The person mask's motion compensation, off and on in turn on the same
// instance (blocks of 20 frames), so both medians come from the same minutes.
// The frame itself swings by milliseconds from block to block (the workers'
// networks share the cores with the rasteriser): the cost is also given as
// the median over the on blocks of each one's median less its two
// neighbouring off blocks' mean, which a slow drift leaves out. With
// `quiet`, every network run is made 300 ms longer (a sleep) once the
// analyses have delivered: the workers hardly compete for the cores, and
// the figure is the motion compensation's own, without its snapshot of
// each analysed frame, which comes once in 300 ms then.
void motionCosts(const host::PluginLibrary& plugin, int width, int height, int frames, bool quiet) {
    Instance instance(plugin, width, height);
    instance.warmUp();
    if (quiet) fx::setExtraNetworkMillisecondsForTesting(300);
    Timings off;
    Timings on;
    std::vector<double> blockMedians;
    const int blocks = std::max(3, frames / 20) | 1;  // odd: off blocks at both ends
    for (int block = 0; block < blocks; ++block) {
        fx::setMotionCompensationForTesting(block % 2 == 1);
        Timings& into = block % 2 == 1 ? on : off;
        Timings t = instance.run(20, 16);
        t.ms.erase(t.ms.begin(), t.ms.begin() + 2);  // the first frames of a block settle in
        into.ms.insert(into.ms.end(), t.ms.begin(), t.ms.end());
        blockMedians.push_back(t.quantile(0.5));
    }
    fx::setMotionCompensationForTesting(true);
    fx::setExtraNetworkMillisecondsForTesting(0);
    Timings paired;
    for (int block = 1; block + 1 < blocks; block += 2)
        paired.ms.push_back(blockMedians[block] - 0.5 * (blockMedians[block - 1] + blockMedians[block + 1]));
    std::printf("%4dx%-4d  %s  mask motion off  median %7.2f ms  p99 %7.2f ms   on  median %7.2f ms  p99 %7.2f ms"
                "   (+%.2f ms; by block +%.2f ms, quartiles %+.2f %+.2f, %zu blocks on)\n",
                width, height, quiet ? "workers slowed" : "workers live  ", off.quantile(0.5), off.quantile(0.99), on.quantile(0.5), on.quantile(0.99),
                on.quantile(0.5) - off.quantile(0.5), paired.quantile(0.5), paired.quantile(0.25),
                paired.quantile(0.75), paired.ms.size());
}

bool neverWaits(const host::PluginLibrary& plugin) {
    constexpr int kFrames = 100;
    constexpr int kExtraMs = 500;
    Instance fast(plugin, 320, 180);
    fast.warmUp();
    const Timings normal = fast.run(kFrames, 10);

    fx::setExtraNetworkMillisecondsForTesting(kExtraMs);
    Instance slow(plugin, 320, 180);
    slow.warmUp();
    const Timings slowed = slow.run(kFrames, 10);
    fx::setExtraNetworkMillisecondsForTesting(0);

    const bool ok = slowed.max() <= normal.max() + 100.0;
    std::printf("320x180    %d frames, slowest call: %.2f ms with the workers at full speed, %.2f ms with every "
                "network run %d ms slower -> %s (a wait would cost about %d ms)\n",
                kFrames, normal.max(), slowed.max(), kExtraMs, ok ? "never waits" : "WAITED", kExtraMs);
    return ok;
}

}  // namespace

// usage: render_thread_bench [FRAMES [motion]]
int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    host::HeadlessGl gl;
    std::string error;
    if (!gl.create(error)) {
        std::fprintf(stderr, "no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    std::printf("GL: %s on %s\n", host::currentGlVersion().c_str(), host::currentGlRenderer().c_str());
    host::PluginLibrary plugin;
    plugin.useLinked(plugMain, SetLogCallback, "linked plugin");
    // "motion" after the frame count: the motion compensation's cost alone.
    const bool motionOnly = argc > 2 && std::string(argv[2]) == "motion";
    if (!motionOnly) {
        frameCosts(plugin, 640, 360, frames);
        frameCosts(plugin, 1920, 1080, std::max(10, frames / 4));
    }
    for (const bool quiet : {false, true}) {
        motionCosts(plugin, 1280, 720, 2 * frames, quiet);
        motionCosts(plugin, 1920, 1080, frames, quiet);
    }
    const bool ok = motionOnly || neverWaits(plugin);
    plugin.close();
    return ok ? 0 : 1;
}
