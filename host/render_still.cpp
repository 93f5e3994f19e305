/*
 * Runs one picture through a plugin instance and reads back the finished frame together with the
 * awaited analysis textures. renderStill checks the options, creates the instance and hands it to
 * renderWithInstance, which sets the parameters, builds the rig, runs the frames and captures the
 * results before the rig is released. Deinstantiation follows last, because the analysis textures
 * are looked up while the instance is still alive. The first error text travels back through the
 * shared error string.
 */
#include "render_still.h"

#include "frame_rig.h"
#include "texture_probe.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace host {

namespace {

// Runs before an instance exists, so a refusal here leaves nothing to undo.
bool checkOptions(const Image& input, const RenderOptions& options, std::string& error) {
    if (!input.hasValidSize()) {
        error = "input image is empty";
        return false;
    }
    // Both sizes are zero or neither is: 0x0 takes the input's size, 640x360 passes, and 640x0 is
    // refused.
    if (options.width < 0 || options.height < 0 || (options.width == 0) != (options.height == 0)) {
        error = "bad output size " + std::to_string(options.width) + "x" + std::to_string(options.height);
        return false;
    }
    // One nonzero side counts as a given texture, so 1920x0 is refused below because its height
    // cannot hold the input.
    const bool textureGiven = options.textureWidth != 0 || options.textureHeight != 0;
    if (textureGiven && (options.textureWidth < input.width || options.textureHeight < input.height)) {
        error = "texture " + std::to_string(options.textureWidth) + "x" + std::to_string(options.textureHeight) +
                " cannot hold the " + std::to_string(input.width) + "x" + std::to_string(input.height) + " input";
        return false;
    }
    if (options.frames < 1 || options.frameIntervalMs < 0 || options.waitLimitMs < 0) {
        error = "need at least one frame and a non-negative interval";
        return false;
    }
    return true;
}

// An empty list counts as complete, so a render that awaits nothing never enters the wait loop in
// runFrames.
bool allTexturesExist(const std::vector<std::string>& labels) {
    for (const std::string& label : labels)
        if (findLabelledTexture(label) == 0) return false;
    return true;
}

bool runFrames(const PluginLibrary& plugin, ffgl::InstanceHandle instance, FrameRig& rig, const RenderOptions& options,
               StillResult& result, std::string& error) {
    // Declared outside the loop because the wait below continues the numbering: with 3 requested
    // frames these are 0 to 2, the first extra one is 3, and the final value is the number of
    // frames rendered.
    int frame = 0;
    for (; frame < options.frames; ++frame) {
        if (frame > 0 && options.frameIntervalMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.frameIntervalMs));
        if (!presentFrame(plugin, instance, rig, frame, error)) return false;
    }
    // A still shows the analyses only once the workers have delivered; keep
    // presenting it, as a host would, until they have or the limit is up.
    const auto start = std::chrono::steady_clock::now();
    // With a wait limit of 0 this equals start, so no extra frame is presented even if a texture
    // is missing.
    const auto limit = start + std::chrono::milliseconds(options.waitLimitMs);
    // An interval of 0 becomes 16 ms here, while 40 ms stays 40.
    const int intervalMs = std::max(options.frameIntervalMs, kWaitFrameIntervalMs);
    result.allArrived = allTexturesExist(options.awaitTextures);
    // Running out of time is not a failure: the function still returns true and allArrived stays
    // false. The clock is checked before the sleep, so the wait can overrun the limit by one
    // interval and one frame.
    while (!result.allArrived && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        if (!presentFrame(plugin, instance, rig, frame++, error)) return false;
        result.allArrived = allTexturesExist(options.awaitTextures);
    }
    result.framesRendered = frame;
    result.waitedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// Keeps one entry per label in the order given. A failed read also leaves the picture empty, since
// readGreyTexture writes to it only on success, and its error text is dropped so that the render
// still succeeds.
void captureTextures(const std::vector<std::string>& labels, StillResult& result) {
    result.textures.clear();
    for (const std::string& label : labels) {
        CapturedTexture captured{label, {}};
        const uint32_t texture = findLabelledTexture(label);
        std::string ignored;
        if (texture != 0) readGreyTexture(texture, captured.picture, ignored);
        result.textures.push_back(std::move(captured));
    }
}

bool renderWithInstance(const PluginLibrary& plugin, ffgl::InstanceHandle instance, const Image& input,
                        const RenderOptions& options, int width, int height, StillResult& result,
                        std::string& error) {
    // Done before the rig exists, so this early return has no GL objects to release.
    if (!applyParameters(plugin, instance, options.params, error)) return false;
    Image premultiplied = input;
    premultiply(premultiplied);
    const int textureWidth = options.textureWidth > 0 ? options.textureWidth : input.width;
    const int textureHeight = options.textureHeight > 0 ? options.textureHeight : input.height;
    FrameRig rig;
    // The && skips the frames when the rig could not be created; release below runs in both cases.
    bool ok = rig.create(premultiplied, textureWidth, textureHeight, width, height, error) &&
              runFrames(plugin, instance, rig, options, result, error);
    if (ok) {
        // Has to come before rig.release, which gives up the framebuffer this reads from.
        result.output = rig.readOutput();
        unpremultiply(result.output);
        captureTextures(options.awaitTextures, result);
    }
    rig.release();
    return ok;
}

}  // namespace

// Stops at the first failure, leaving the parameters before it already set on the instance.
bool applyParameters(const PluginLibrary& plugin, ffgl::InstanceHandle instance,
                     const std::vector<std::pair<std::string, float>>& params, std::string& error) {
    for (const auto& [name, value] : params) {
        const int index = plugin.parameterIndex(name);
        // Tested while still signed, because the cast below would turn -1 into 4294967295.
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

// The frame number serves only the error text. endFrame is reached only after the plugin reports
// success.
bool presentFrame(const PluginLibrary& plugin, ffgl::InstanceHandle instance, FrameRig& rig, int frame,
                  std::string& error) {
    const uint32_t result = plugin.processFrame(instance, rig.record());
    if (result != ffgl::kSuccess) {
        error = "frame " + std::to_string(frame) + " failed (result " + std::to_string(result) + ")";
        return false;
    }
    rig.endFrame();
    return true;
}

// Leaves output untouched on failure, and drops the captured textures and wait figures of the
// fuller overload.
bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, Image& output,
                 std::string& error) {
    StillResult result;
    if (!renderStill(plugin, input, options, result, error)) return false;
    output = std::move(result.output);
    return true;
}

bool renderStill(const PluginLibrary& plugin, const Image& input, const RenderOptions& options, StillResult& result,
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
    const bool ok = renderWithInstance(plugin, instance, input, options, width, height, result, error);
    // The call stands first in the condition so that it runs after a failed render too; testing ok
    // second keeps the render's own error from being overwritten.
    if (!plugin.deinstantiate(instance) && ok) {
        error = "plugin deinstantiation failed";
        return false;
    }
    return ok;
}

}  // namespace host
