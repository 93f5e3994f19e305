// A whole still render through the plugin, as a host would do it for one
// clip: create an instance, set parameters, run frames, read the result.
#pragma once

#include "frame_rig.h"
#include "image.h"
#include "plugin_library.h"

#include <string>
#include <utility>
#include <vector>

namespace host {

struct RenderOptions {
    int width = 0;   // output size; 0 takes the input's
    int height = 0;
    int frames = 1;
    int frameIntervalMs = 0;  // sleep between frames so time-based work progresses
    // Input texture size; 0 takes the input's. Hosts often hand over a
    // picture inside a larger texture; the rest is filled with kFillerRgba.
    int textureWidth = 0;
    int textureHeight = 0;
    std::vector<std::pair<std::string, float>> params;  // by parameter name
    // Analysis results to wait for, by the debug label of the texture the
    // plugin keeps them in: after the requested frames, frames go on (at
    // least kWaitFrameIntervalMs apart, like a host's) until every one
    // exists or waitLimitMs has passed.
    std::vector<std::string> awaitTextures;
    int waitLimitMs = 0;
};

constexpr int kWaitFrameIntervalMs = 16;

// A labelled texture read after the last frame; empty picture if it never appeared.
struct CapturedTexture {
    std::string label;
    Image picture;
};

struct StillResult {
    Image output;
    std::vector<CapturedTexture> textures;  // one per awaited label, in order
    int framesRendered = 0;
    double waitedSeconds = 0.0;
    bool allArrived = true;
};

// Needs a current GL context (HeadlessGl). `input` holds straight alpha; it
// is premultiplied for upload and the output is unpremultiplied back.
// Returns false with an error text on any failure; the instance is always
// deinstantiated and the GL objects released.
bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, Image& output,
                 std::string& error);
bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, StillResult& result,
                 std::string& error);

// Parameters by name, in order; false naming the first unknown or refused one.
bool applyParameters(const PluginLibrary& plugin, ffgl::InstanceHandle instance,
                     const std::vector<std::pair<std::string, float>>& params, std::string& error);

// One processFrame call with the rig's record; false naming the frame when the plugin fails it.
bool presentFrame(const PluginLibrary& plugin, ffgl::InstanceHandle instance, FrameRig& rig, int frame,
                  std::string& error);

}  // namespace host
