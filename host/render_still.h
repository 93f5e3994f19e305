// A whole still render through the plugin, as a host would do it for one
// clip: create an instance, set parameters, run frames, read the result.
#pragma once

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
};

// Needs a current GL context (HeadlessGl). `input` holds straight alpha; it
// is premultiplied for upload and the output is unpremultiplied back.
// Returns false with an error text on any failure; the instance is always
// deinstantiated and the GL objects released.
bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, Image& output,
                 std::string& error);

}  // namespace host
