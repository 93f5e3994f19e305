#include "render_still.h"

#include "frame_rig.h"

#include <chrono>
#include <thread>

namespace host {

namespace {

bool checkOptions(const Image& input, const RenderOptions& options, std::string& error) {
    if (!input.hasValidSize()) {
        error = "input image is empty";
        return false;
    }
    if (options.width < 0 || options.height < 0 || (options.width == 0) != (options.height == 0)) {
        error = "bad output size " + std::to_string(options.width) + "x" + std::to_string(options.height);
        return false;
    }
    const bool textureGiven = options.textureWidth != 0 || options.textureHeight != 0;
    if (textureGiven && (options.textureWidth < input.width || options.textureHeight < input.height)) {
        error = "texture " + std::to_string(options.textureWidth) + "x" + std::to_string(options.textureHeight) +
                " cannot hold the " + std::to_string(input.width) + "x" + std::to_string(input.height) + " input";
        return false;
    }
    if (options.frames < 1 || options.frameIntervalMs < 0) {
        error = "need at least one frame and a non-negative interval";
        return false;
    }
    return true;
}

bool applyParameters(const PluginLibrary& plugin, ffgl::InstanceHandle instance,
                     const std::vector<std::pair<std::string, float>>& params, std::string& error) {
    for (const auto& [name, value] : params) {
        const int index = plugin.parameterIndex(name);
        if (index < 0) {
            error = "unknown parameter '" + name + "'";
            return false;
        }
        if (!plugin.setParameter(instance, static_cast<uint32_t>(index), value)) {
            error = "plugin refused " + name + " = " + std::to_string(value);
            return false;
        }
    }
    return true;
}

bool runFrames(const PluginLibrary& plugin, ffgl::InstanceHandle instance, FrameRig& rig, const RenderOptions& options,
               std::string& error) {
    for (int frame = 0; frame < options.frames; ++frame) {
        if (frame > 0 && options.frameIntervalMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.frameIntervalMs));
        const uint32_t result = plugin.processFrame(instance, rig.record());
        if (result != ffgl::kSuccess) {
            error = "frame " + std::to_string(frame) + " failed (result " + std::to_string(result) + ")";
            return false;
        }
    }
    return true;
}

bool renderWithInstance(const PluginLibrary& plugin, ffgl::InstanceHandle instance, const Image& input,
                        const RenderOptions& options, int width, int height, Image& output, std::string& error) {
    if (!applyParameters(plugin, instance, options.params, error)) return false;
    Image premultiplied = input;
    premultiply(premultiplied);
    const int textureWidth = options.textureWidth > 0 ? options.textureWidth : input.width;
    const int textureHeight = options.textureHeight > 0 ? options.textureHeight : input.height;
    FrameRig rig;
    bool ok = rig.create(premultiplied, textureWidth, textureHeight, width, height, error) &&
              runFrames(plugin, instance, rig, options, error);
    if (ok) {
        output = rig.readOutput();
        unpremultiply(output);
    }
    rig.release();
    return ok;
}

}  // namespace

bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, Image& output,
                 std::string& error) {
    if (!checkOptions(input, options, error)) return false;
    if (!plugin.isOpen()) {
        error = "plugin is not loaded";
        return false;
    }
    const int width = options.width > 0 ? options.width : input.width;
    const int height = options.height > 0 ? options.height : input.height;
    ffgl::InstanceHandle instance = plugin.instantiate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (instance == nullptr) {
        error = "plugin instantiation at " + std::to_string(width) + "x" + std::to_string(height) + " failed";
        return false;
    }
    const bool ok = renderWithInstance(plugin, instance, input, options, width, height, output, error);
    if (!plugin.deinstantiate(instance) && ok) {
        error = "plugin deinstantiation failed";
        return false;
    }
    return ok;
}

}  // namespace host
