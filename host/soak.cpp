#include "soak.h"


#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include <GL/glew.h>

#include "base/harness_contract.h"
#include "frame_rig.h"
#include "texture_probe.h"
#include "threads.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// A level picture: the look does not care, the analyses only need frames.
Image soakPicture(int width, int height) {
    // Red climbs by 7 per pixel and wraps at 256: pixel 36 has 252, pixel 37 has 3, and green
    // mirrors it with 3 and 252. Alpha is 255, so straight and premultiplied values are the same
    // and the picture can go to the rig as it is.
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.pixelCount() * 4);
    for (size_t p = 0; p < image.pixelCount(); ++p) {
        const auto level = static_cast<uint8_t>(p * 7 % 256);
        image.rgba[p * 4 + 0] = level;
        image.rgba[p * 4 + 1] = static_cast<uint8_t>(255 - level);
        image.rgba[p * 4 + 2] = 128;
        image.rgba[p * 4 + 3] = 255;
    }
    return image;
}

// The rig is reused from cycle to cycle, while the handle is new in each.
struct SoakInstance {
    FrameRig rig;
    ffgl::InstanceHandle handle = nullptr;
};

// The analysis texture whose arrival shows an instance's workers have
// delivered: the depth map, or the person mask where the library runs no
// depth analysis; null for a library that runs neither, which has no
// workers to wait for.
const char* resultLabel(const PluginLibrary& plugin) {
    const contract::LibraryAnalyses analyses = plugin.analyses();
    if (!analyses.depth && !analyses.person) return nullptr;
    return analyses.depth ? contract::kDepthMapLabel : contract::kPersonMaskLabel;
}

// Frames on every instance, at a host's pace, until there are as many
// analysis results as instances; false when the wait runs out.
bool framesUntilResults(const PluginLibrary& plugin, std::vector<SoakInstance*>& instances,
                        const SoakOptions& options, SoakFigures& figures) {
    const char* const label = resultLabel(plugin);
    const auto limit = Clock::now() + std::chrono::duration<double>(options.resultWaitSeconds);
    for (;;) {
        for (SoakInstance* instance : instances) {
            if (plugin.processFrame(instance->handle, instance->rig.record()) != ffgl::kSuccess) {
                figures.failure = "a frame failed";
                return false;
            }
            ++figures.framesRendered;
        }
        glFinish();  // a host presents its frame: the read-backs' fences complete
        if (label == nullptr || labelledTextures(label).size() >= instances.size()) return true;
        if (Clock::now() > limit) {
            figures.failure = "no analysis result within the wait";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

bool runInstances(const PluginLibrary& plugin, std::vector<SoakInstance*>& instances, const SoakOptions& options,
                  SoakFigures& figures) {
    // All instances are created before the first frame, so the three-instance run has them alive
    // side by side.
    for (SoakInstance* instance : instances) {
        instance->handle = plugin.instantiate(static_cast<uint32_t>(options.width),
                                              static_cast<uint32_t>(options.height));
        if (instance->handle == nullptr) {
            figures.failure = "creation failed";
            return false;
        }
    }
    const bool ran = framesUntilResults(plugin, instances, options, figures);
    for (SoakInstance* instance : instances) {
        // Destruction is attempted after a failed run too; the trailing test of ran keeps the
        // earlier failure text in place.
        if (instance->handle != nullptr && !plugin.deinstantiate(instance->handle) && ran) {
            figures.failure = "destruction failed";
        }
        instance->handle = nullptr;
    }
    // Checked after destruction, so errors raised by the plugin's cleanup are caught as well.
    if (glGetError() != GL_NO_ERROR && figures.failure.empty()) figures.failure = "a GL error was left";
    return ran && figures.failure.empty();
}

}  // namespace

int processThreadCount() { return static_cast<int>(threadIds().size()); }

// The prefix "VmHWM:" is 6 characters long; stol skips the blanks after it and stops at the unit,
// so "VmHWM:   5120 kB" gives 5120. Without such a line the result is -1.
long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool runSoak(const PluginLibrary& plugin, const SoakOptions& options, SoakFigures& figures) {
    std::array<SoakInstance, 3> instances;
    std::string error;
    const Image picture = soakPicture(options.width, options.height);
    for (SoakInstance& instance : instances) {
        if (!instance.rig.create(picture, options.width, options.height, options.width, options.height, error)) {
            figures.failure = error;
            return false;
        }
    }
    // Taken after the rigs are built, so their GL objects are part of the baseline.
    figures.threadsBefore = processThreadCount();
    figures.glNamesBefore = liveGlNames();
    const auto start = Clock::now();

    bool ok = true;
    std::vector<SoakInstance*> one = {&instances[0]};
    for (int cycle = 0; ok && cycle < options.cycles; ++cycle) {
        ok = runInstances(plugin, one, options, figures);
        if (ok) ++figures.cyclesDone;
        // cyclesDone is already raised here: 1000 cycles sampled every 100 give 10 samples, and
        // the one after the three-instance phase makes 11.
        if (ok && figures.cyclesDone % options.sampleEvery == 0) figures.peakResidentKb.push_back(peakResidentKb());
    }
    std::vector<SoakInstance*> three = {&instances[0], &instances[1], &instances[2]};
    if (ok) ok = runInstances(plugin, three, options, figures);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.peakResidentKb.push_back(peakResidentKb());

    // Workers are joined when their instance ends; the wait only absorbs
    // the kernel's bookkeeping of a thread that has just exited.
    const auto limit = Clock::now() + std::chrono::seconds(5);
    // Ends as soon as the count matches the baseline; if it never does, the differing count is
    // recorded below and the return value stays as it was.
    while (processThreadCount() != figures.threadsBefore && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    figures.threadsAfter = processThreadCount();
    figures.glNamesAfter = liveGlNames();
    // Only after the second GL count, which would otherwise lack the rigs' objects that the first
    // one included.
    for (SoakInstance& instance : instances) instance.rig.release();
    return ok;
}

}  // namespace host
