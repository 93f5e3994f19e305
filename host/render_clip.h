// A clip through the plugin, one frame after the other, as a host playing it
// would present them: one instance, the parameters set once, every frame
// uploaded into the same input texture and rendered into the host
// framebuffer.
//
// The plugin times itself by its own steady clock, which no host call can
// set; what the harness controls is when it presents each frame.
//  - Live: frame n is presented no earlier than its own time in the clip
//    after the first, so the plugin's clock, and with it the analyses, see
//    the clip's timing whenever rendering keeps up (on a slow renderer the
//    frames come later, never sooner).
//  - Offline: each frame is presented again and again, at the clip's frame
//    interval, until every awaited analysis texture has been refreshed twice
//    since the frame was first shown (the first refresh may still come from
//    an earlier frame that was in the worker), or the wait limit is up. The
//    look of every frame then rests on that frame's own analysis.
#pragma once

#include "clip_reader.h"
#include "image.h"
#include "plugin_library.h"
#include "render_still.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host {

enum class ClipTiming { Live, Offline };

// Refreshes of an analysis texture needed before a frame counts as analysed.
constexpr int kOfflineRefreshes = 2;

struct ClipRenderOptions {
    int width = 0;  // output size; 0 takes the clip's
    int height = 0;
    std::vector<std::pair<std::string, float>> params;  // by parameter name, set before the first frame
    ClipTiming timing = ClipTiming::Live;
    // Offline: labels of the analysis textures each frame waits for, and
    // the longest it waits for them.
    std::vector<std::string> awaitTextures;
    int waitLimitMs = 10000;
    // Set from another thread (a signal handler) to stop after the current frame.
    const std::atomic<bool>* stop = nullptr;
};

// Where the frames come from: false at the end (error empty) or on failure.
using FrameSource = std::function<bool(Image& frame, FrameTiming& timing, std::string& error)>;

struct RenderedFrame {
    int index = 0;
    double seconds = 0.0;  // the frame's time in the clip
    FrameTiming timing;    // the same in the source's ticks
    const Image* input = nullptr;   // straight alpha, rows top first
    const Image* output = nullptr;  // straight alpha, rows top first
    // The awaited labels (or, in live mode, those asked for), as the look
    // of this frame used them; an empty picture where a texture is missing.
    const std::vector<CapturedTexture>* analysis = nullptr;
    bool waitTimedOut = false;  // offline: the limit came before the refreshes
};

struct ClipRenderHooks {
    // Takes every rendered frame; false (with an error) ends the render.
    std::function<bool(const RenderedFrame&, std::string& error)> frameDone;
    // Live mode reads the analysis textures only for the frames this accepts.
    std::function<bool(int index)> wantsAnalysis;
    std::vector<std::string> analysisLabels;  // what wantsAnalysis reads in live mode
};

struct ClipStats {
    int frames = 0;
    int presentations = 0;
    int framesOverWaitLimit = 0;
    bool stopped = false;  // the stop flag ended the render early
};

// Needs a current GL context (HeadlessGl). `tickSeconds` converts the
// source's FrameTiming into seconds. The instance is always deinstantiated
// and the GL objects released.
bool renderClip(const PluginLibrary& plugin, const FrameSource& source, double tickSeconds,
                const ClipRenderOptions& options, const ClipRenderHooks& hooks, ClipStats& stats, std::string& error);

}  // namespace host
