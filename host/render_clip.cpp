/*
 * Runs a whole clip through one plugin instance and hands each finished frame to a hook.
 * renderClip takes the first frame from the source to learn the size, creates the instance, sets
 * its parameters and leaves the loop to ClipRun. For each frame ClipRun uploads the premultiplied
 * picture, presents it, reads the output back with straight alpha, calls frameDone and asks the
 * source for the next frame. Live timing presents once at the frame's own time; otherwise the same
 * picture is presented repeatedly until the awaited analysis textures have been refreshed or a
 * limit is up.
 */
#include "render_clip.h"

#include "frame_rig.h"
#include "texture_probe.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// Negative times count as zero, so a wait computed from them ends at once.
Clock::duration secondsToDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

// The analysis textures of one instance, read after a presentation. Names
// are remembered: the scan over all texture names costs more than a frame's
// check that the remembered one still carries its label.
class AnalysisProbe {
public:
    // A name of 0 means not found yet; GL never gives 0 to a texture object.
    explicit AnalysisProbe(const std::vector<std::string>& labels) : labels_(labels), names_(labels.size(), 0) {}

    void read(std::vector<CapturedTexture>& pictures) {
        pictures.resize(labels_.size());
        for (size_t i = 0; i < labels_.size(); ++i) {
            pictures[i].label = labels_[i];
            // A texture that is missing is searched for again at each read, so one the plugin
            // creates later is still picked up.
            if (names_[i] == 0 || !carriesLabel(names_[i], labels_[i])) names_[i] = findLabelledTexture(labels_[i]);
            std::string ignored;
            // A missing or unreadable texture yields an empty picture, not a stale one. Two empty
            // pictures compare as equal, so its absence does not count as a refresh.
            if (names_[i] == 0 || !readGreyTexture(names_[i], pictures[i].picture, ignored)) pictures[i].picture = {};
        }
    }

private:
    static bool carriesLabel(uint32_t name, const std::string& label) {
        // GL may give a deleted texture's name to another object, so the remembered name is
        // checked before use. glIsTexture comes first because asking for the label of a name that
        // is no texture raises a GL error.
        if (glIsTexture(name) != GL_TRUE) return false;
        char text[256];
        GLsizei length = 0;
        glGetObjectLabel(GL_TEXTURE, name, sizeof text, &length, text);
        return label.compare(0, std::string::npos, text, static_cast<size_t>(length)) == 0;
    }

    std::vector<std::string> labels_;
    std::vector<uint32_t> names_;
};

// Compares byte for byte without tolerance: one channel off by one already makes a different
// picture.
bool samePicture(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

class ClipRun {
public:
    // Options, hooks and stats are held by reference and must outlive this object; the label lists
    // are copied into the two probes.
    ClipRun(const PluginLibrary& plugin, ffgl::InstanceHandle instance, const ClipRenderOptions& options,
            const ClipRenderHooks& hooks, ClipStats& stats)
        : plugin_(plugin),
          instance_(instance),
          options_(options),
          hooks_(hooks),
          stats_(stats),
          awaited_(options.awaitTextures),
          asked_(hooks.analysisLabels) {}

    bool run(const FrameSource& source, double tickSeconds, Image& frame, FrameTiming timing, int width,
             int height, std::string& error) {
        Image upload = frame;
        premultiply(upload);
        if (!rig_.create(upload, frame.width, frame.height, width, height, error)) return false;
        // The clock starts after the rig is built, so the setup time does not make the first
        // frames late.
        const Clock::time_point start = Clock::now();
        Image previousInput;
        for (int index = 0;; ++index) {
            // Frame 0 was already uploaded by create; only later frames replace the picture.
            if (index > 0) {
                upload = frame;
                premultiply(upload);
                if (!rig_.updatePicture(upload)) {
                    error = "frame " + std::to_string(index) + " does not fit the first frame's size";
                    return false;
                }
            }
            RenderedFrame done;
            done.index = index;
            done.seconds = static_cast<double>(timing.start) * tickSeconds;
            done.timing = timing;
            // A frame without a duration would make the offline loop present without a pause, so
            // the interval is at least 1 ms. A duration of 2 ticks of 0.02 s gives 0.04 s.
            const double interval = std::max(static_cast<double>(timing.duration) * tickSeconds, 0.001);
            if (options_.timing == ClipTiming::Live) {
                // The target is counted from the start of the clip, so delays do not add up. A
                // late frame is presented immediately and not dropped.
                std::this_thread::sleep_until(start + secondsToDuration(done.seconds));
                if (!present(error)) return false;
                if (hooks_.wantsAnalysis && hooks_.wantsAnalysis(index)) {
                    asked_.read(analysis_);
                    done.analysis = &analysis_;
                }
            } else {
                // An unchanged picture was analysed with the frame before.
                const bool repeat = index > 0 && samePicture(frame, previousInput);
                if (!presentUntilAnalysed(interval, repeat, done.waitTimedOut, error)) return false;
                done.analysis = &analysis_;
                if (done.waitTimedOut) ++stats_.framesOverWaitLimit;
                previousInput = frame;
            }
            output_ = rig_.readOutput();
            unpremultiply(output_);
            // These pointers refer to buffers that the next round overwrites, so the hook must
            // copy what it wants to keep.
            done.input = &frame;
            done.output = &output_;
            if (!hooks_.frameDone(done, error)) return false;
            ++stats_.frames;
            // Checked after frameDone, so the frame in hand is still delivered. A stop counts as
            // success and is marked in the stats.
            if (options_.stop != nullptr && options_.stop->load()) {
                stats_.stopped = true;
                return true;
            }
            // The source returns false both at the end and on failure; only a text in `error`
            // tells them apart. Nothing earlier in the loop may therefore leave text there and
            // carry on.
            if (!source(frame, timing, error)) return error.empty();
            // The rig's picture keeps the size of the first frame. Checking before the next upload
            // lets the message give both sizes; index + 1 is the frame just fetched.
            if (frame.width != rig_.pictureWidth() || frame.height != rig_.pictureHeight()) {
                error = "frame " + std::to_string(index + 1) + " is " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + ", the clip started at " + std::to_string(rig_.pictureWidth()) +
                        "x" + std::to_string(rig_.pictureHeight());
                return false;
            }
        }
    }

    void release() { rig_.release(); }

private:
    bool present(std::string& error) {
        // Passes the running number and counts the presentation even if it fails. Offline it runs
        // ahead of the frame index, as one frame may be presented many times.
        return presentFrame(plugin_, instance_, rig_, stats_.presentations++, error);
    }

    // Presents the current picture at the clip's interval until every awaited
    // texture has been refreshed kOfflineRefreshes times since the first
    // presentation (a repeat needs no refresh), or the limit is up.
    bool presentUntilAnalysed(double interval, bool repeat, bool& timedOut, std::string& error) {
        const Clock::time_point first = Clock::now();
        if (!present(error)) return false;
        awaited_.read(analysis_);
        // A repeat starts with its counts already full and so leaves after a single presentation.
        // The same happens when no textures are awaited, because all_of is true for an empty list.
        std::vector<int> refreshes(analysis_.size(), repeat ? kOfflineRefreshes : 0);
        const Clock::time_point limit = first + std::chrono::milliseconds(options_.waitLimitMs);
        Clock::time_point last = first;
        timedOut = false;
        for (;;) {
            const bool analysed = std::all_of(refreshes.begin(), refreshes.end(),
                                              [](int count) { return count >= kOfflineRefreshes; });
            // Tested before the limit, so a frame whose analysis completes just as time runs out
            // is not reported as timed out.
            if (analysed || (options_.stop != nullptr && options_.stop->load())) return true;
            if (Clock::now() >= limit) {
                timedOut = true;
                return true;
            }
            // Steps from the previous target and not from the present time, so the time spent
            // presenting does not stretch the interval.
            last += secondsToDuration(interval);
            std::this_thread::sleep_until(last);
            if (!present(error)) return false;
            // The swap keeps the last pictures for comparison without copying them. It has to come
            // before the read, which overwrites analysis_.
            before_.swap(analysis_);
            awaited_.read(analysis_);
            for (size_t i = 0; i < analysis_.size(); ++i)
                if (!samePicture(before_[i].picture, analysis_[i].picture)) ++refreshes[i];
        }
    }

    const PluginLibrary& plugin_;
    ffgl::InstanceHandle instance_;
    const ClipRenderOptions& options_;
    const ClipRenderHooks& hooks_;
    ClipStats& stats_;
    AnalysisProbe awaited_;
    AnalysisProbe asked_;
    FrameRig rig_;
    Image output_;
    std::vector<CapturedTexture> analysis_;
    std::vector<CapturedTexture> before_;  // offline: the presentation before, to tell a refresh
};

}  // namespace

bool renderClip(const PluginLibrary& plugin, const FrameSource& source, double tickSeconds,
                const ClipRenderOptions& options, const ClipRenderHooks& hooks, ClipStats& stats, std::string& error) {
    // Cleared first, so an early failure does not leave the figures of a former run.
    stats = ClipStats{};
    if (!plugin.isOpen()) {
        error = "plugin is not loaded";
        return false;
    }
    if (!hooks.frameDone) {
        error = "nowhere to put the frames";
        return false;
    }
    Image frame;
    FrameTiming timing;
    if (!source(frame, timing, error)) {
        if (error.empty()) error = "the clip has no frames";
        return false;
    }
    // Each side falls back to the clip's on its own, without keeping the proportions: width 1280
    // alone for a 1920x1080 clip gives 1280x1080.
    const int width = options.width > 0 ? options.width : frame.width;
    const int height = options.height > 0 ? options.height : frame.height;
    ffgl::InstanceHandle instance = plugin.instantiate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (instance == nullptr) {
        error = "plugin instantiation at " + std::to_string(width) + "x" + std::to_string(height) + " failed";
        return false;
    }
    ClipRun clipRun(plugin, instance, options, hooks, stats);
    const bool ok = applyParameters(plugin, instance, options.params, error) &&
                    clipRun.run(source, tickSeconds, frame, timing, width, height, error);
    // Also reached when applyParameters failed and run never created the rig.
    clipRun.release();
    // The call stands before `ok` so that the instance is given back after a failed run too. Its
    // own failure is reported only if nothing went wrong earlier, which keeps the first error
    // text.
    if (!plugin.deinstantiate(instance) && ok) {
        error = "plugin deinstantiation failed";
        return false;
    }
    return ok;
}

}  // namespace host
