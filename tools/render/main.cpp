// qorfx-render: renders a still picture or a clip through the plugin, loaded
// and driven exactly as a video host would, and writes the result.
//
// Exit codes: 0 rendered; 1 the work failed (files, plugin, GL, frames);
// 2 the command line is wrong (syntax, values, unknown parameter names);
// 130 a clip was interrupted (the frames done so far are written).

#include "clip_command.h"
#include "parameter_view.h"
#include "render_args.h"

#include "host/host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using render::fail;
using render::kExitFailed;
using render::kExitUsage;

// Writes one captured analysis picture; false when it is missing.
bool writeCapture(const host::Image& picture, const std::string& path, const char* what, const char* meaning,
                  std::string& error) {
    if (!picture.hasValidSize()) {
        error = std::string("no ") + what + " to write to " + path;
        return false;
    }
    if (!host::savePng(path, picture, error)) return false;
    std::printf("%s (%dx%d, %s) -> %s\n", what, picture.width, picture.height, meaning, path.c_str());
    return true;
}

#ifdef QORFX_DEFAULT_PLUGIN
const char* const kDefaultPlugin = QORFX_DEFAULT_PLUGIN;
#else
const char* const kDefaultPlugin = "";
#endif

void printPluginLog() {
    for (const std::string& line : host::PluginLibrary::takeLogLines())
        std::fprintf(stderr, "plugin log: %s\n", line.c_str());
}

// Display texts need an instance, and an instance a GL context; without
// one the rest of the host's view is still printed.
void listParameters(const host::PluginLibrary& plugin) {
    host::HeadlessGl gl;
    std::string error;
    ffgl::InstanceHandle instance = nullptr;
    constexpr uint32_t kListingSide = 64;
    if (gl.create(error)) instance = plugin.instantiate(kListingSide, kListingSide);
    std::fputs(render::formatParameters(render::describeParameters(plugin, instance)).c_str(), stdout);
    if (instance != nullptr) plugin.deinstantiate(instance);
}

void printSummary(const render::RenderArgs& args, const std::vector<std::pair<std::string, float>>& params,
                  const host::Image& input, const host::Image& output, int frames) {
    std::printf("rendered %s (%dx%d) -> %s (%dx%d), %d frame%s", args.inputPath.c_str(), input.width, input.height,
                args.outputPath.c_str(), output.width, output.height, frames, frames == 1 ? "" : "s");
    if (args.frames > 1 && args.intervalMs > 0) std::printf(" %d ms apart", args.intervalMs);
    for (const auto& [name, value] : params) std::printf(", %s=%g", name.c_str(), static_cast<double>(value));
    std::printf("\n");
}

int run(const render::RenderArgs& args) {
    using contract::kDepthMapLabel;
    using contract::kPersonMaskLabel;
    const std::string pluginPath = args.pluginPath.empty() ? kDefaultPlugin : args.pluginPath;
    if (pluginPath.empty()) return fail(kExitUsage, "no plugin was built with this tool; pass --plugin PATH");

    std::string error;
    host::PluginLibrary plugin;
    if (!plugin.open(pluginPath, error)) return fail(kExitFailed, error);
    if (args.listParameters) {
        listParameters(plugin);
        return 0;
    }
    // Every setting is checked before any GL work, so a typo costs nothing.
    std::vector<std::pair<std::string, float>> params;
    if (!render::resolveSettings(render::describeParameters(plugin, nullptr), args, params, error))
        return fail(kExitUsage, error);
    if (render::isClipRender(args)) return render::runClip(args, plugin, params);

    host::Image input;
    if (!host::loadImage(args.inputPath, input, error)) return fail(kExitFailed, error);

    host::HeadlessGl gl;
    if (!gl.create(error)) return fail(kExitFailed, "no OpenGL context: " + error);
    plugin.captureLog();

    host::RenderOptions options;
    options.width = args.width;
    options.height = args.height;
    options.frames = args.frames;
    options.frameIntervalMs = args.intervalMs;
    options.params = params;
    // The input's alpha also carries the mask's label once it is used as the
    // mask, so a still waits for the mask either way.
    options.awaitTextures = render::texturesToAwait(plugin, params, false);
    options.waitLimitMs = args.waitMs;
    host::StillResult result;
    const bool rendered = host::renderStill(plugin, input, options, result, error);
    printPluginLog();
    plugin.setLogCallback(nullptr);
    if (!rendered) return fail(kExitFailed, error);

    if (!host::savePng(args.outputPath, result.output, error)) return fail(kExitFailed, error);
    const host::Image none;
    const host::Image* depthCapture = &none;
    const host::Image* maskCapture = &none;
    bool depthMissing = false;
    bool maskMissing = false;
    for (const host::CapturedTexture& texture : result.textures) {
        if (texture.label == kDepthMapLabel) {
            depthCapture = &texture.picture;
            depthMissing = !texture.picture.hasValidSize();
        }
        if (texture.label == kPersonMaskLabel) {
            maskCapture = &texture.picture;
            maskMissing = !texture.picture.hasValidSize();
        }
    }
    const host::Image& depth = *depthCapture;
    const host::Image& mask = *maskCapture;
    if (!result.allArrived && args.waitMs > 0) {
        std::fprintf(stderr, "qorfx-render: after %.1f s still no %s; %s shows the effect without it\n",
                     result.waitedSeconds,
                     depthMissing && maskMissing ? "depth map and no person mask"
                     : depthMissing              ? "depth map"
                                                 : "person mask",
                     args.outputPath.c_str());
    }
    printSummary(args, params, input, result.output, result.framesRendered);
    if (!args.depthOutPath.empty() && !writeCapture(depth, args.depthOutPath, "depth map", "255 = near", error))
        return fail(kExitFailed, error);
    if (!args.maskOutPath.empty() && !writeCapture(mask, args.maskOutPath, "person mask", "255 = person", error))
        return fail(kExitFailed, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> argList(argv + 1, argv + argc);
    render::RenderArgs args;
    std::string error;
    if (!render::parseRenderArgs(argList, args, error)) return fail(kExitUsage, error);
    if (args.showHelp) {
        std::fputs(render::usageText(), stdout);
        return 0;
    }
    return run(args);
}
