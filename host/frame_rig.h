// One input texture and one framebuffer, owned the way a host owns them.
// Every call needs the GL context current (render thread only).
#pragma once

#include "ffgl/ffgl_abi.h"
#include "image.h"

#include <cstdint>
#include <string>

namespace host {

// Loud filler for the texture area outside the picture: a plugin that
// samples beyond its picture shows magenta.
constexpr uint8_t kFillerRgba[4] = {255, 0, 255, 255};

class FrameRig {
public:
    FrameRig() = default;
    FrameRig(const FrameRig&) = delete;
    FrameRig& operator=(const FrameRig&) = delete;

    // Uploads `picture` (RGBA8, rows top first, premultiplied by the caller
    // if needed) into the lower-left picture.width x picture.height part of a
    // textureWidth x textureHeight GL_RGBA8 texture, the rest filled with
    // kFillerRgba; creates a framebuffer with an outputWidth x outputHeight
    // GL_RGBA8 colour texture, cleared to (0, 0, 0, 0).
    bool create(const Image& picture, int textureWidth, int textureHeight, int outputWidth, int outputHeight,
                std::string& error);
    // New contents of the same size.
    bool updatePicture(const Image& picture);
    // One input texture and the host framebuffer; valid until the next call.
    ffgl::FrameRecord* record();
    // The host framebuffer's pixels, rows top first.
    Image readOutput() const;
    void clearOutput();
    // After the plugin's frame call: the frame goes to the GPU, and the call
    // waits for the one two frames back, as a host's swap chain holds it.
    // Without that a driver that queues its work (zink) falls seconds
    // behind, and every read-back the plugin polls for waits behind it.
    void endFrame();

    uint32_t inputTexture() const { return inputTexture_; }
    uint32_t outputTexture() const { return outputTexture_; }
    uint32_t framebuffer() const { return framebuffer_; }
    int pictureWidth() const { return pictureWidth_; }
    int pictureHeight() const { return pictureHeight_; }
    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }

    // Deletes the GL objects; safe to call more than once. No destructor
    // does this: GL calls need the context, which a destructor cannot know.
    void release();

private:
    uint32_t inputTexture_ = 0;
    uint32_t outputTexture_ = 0;
    uint32_t framebuffer_ = 0;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    ffgl::TextureRecord textureRecord_{};
    ffgl::TextureRecord* textureList_[1] = {nullptr};
    ffgl::FrameRecord frameRecord_{};
    void* framesInFlight_[2] = {nullptr, nullptr};  // GLsync of the last two frames
    int nextFrameSlot_ = 0;
};

// Reads the lower-left width x height texels of a GL_RGBA8 texture through a
// temporary framebuffer, rows top first. Empty image (and `error`) on failure.
Image readTexture(uint32_t texture, int width, int height, std::string& error);

}  // namespace host
