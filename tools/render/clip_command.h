// The clip half of qorfx-render: a video file or picture sequence through
// the plugin into H.264 or ProRes 4444 video or a PNG sequence, with
// progress, Ctrl-C and an optional contact sheet.
#pragma once

#include "render_args.h"

#include "base/harness_contract.h"
#include "host/plugin_library.h"

#include <string>
#include <utility>
#include <vector>

namespace render {

constexpr int kExitRendered = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // as a shell reports a command ended by SIGINT

// `params` are the settings already checked against the plugin. Builds
// without FFmpeg's libraries (the Windows one) render stills only and say so.
int runClip(const RenderArgs& args, host::PluginLibrary& plugin,
            const std::vector<std::pair<std::string, float>>& params);

// Prints "qorfx-render: message" (and the usage hint for usage errors); returns `code`.
int fail(int code, const std::string& message);

// The last value `name` is set to in `params`, or `fallback`.
float paramValue(const std::vector<std::pair<std::string, float>>& params, const std::string& name, float fallback);

// The Person mode `params` select; Auto, the row's default, when they leave it.
contract::PersonMode personMode(const std::vector<std::pair<std::string, float>>& params);

// The analysis textures a render waits for: the depth map where the library
// runs the depth analysis, the person mask where it runs the person analysis
// and `params` ask for one. Whole Frame analyses no person; Input Alpha
// follows the input's alpha, and so does Auto when the input is transparent.
std::vector<std::string> texturesToAwait(const host::PluginLibrary& plugin,
                                         const std::vector<std::pair<std::string, float>>& params,
                                         bool inputIsTransparent);

}  // namespace render
