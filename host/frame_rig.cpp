/*
 * Plays the host's side of a plugin's frame call: it owns an input texture holding a picture and a
 * framebuffer the plugin draws into. A successful create comes first; then, for each frame,
 * updatePicture may swap the contents, record hands out the GL names and sizes, endFrame paces the
 * GPU and readOutput fetches the result. Pictures are flipped on the way in and again on the way
 * out, so callers see the top row first throughout. The calls share the GL names, where 0 means
 * not created, and release returns the rig to that state.
 */
#include "frame_rig.h"

#include <GL/glew.h>

#include <cstring>

namespace host {

namespace {

// The cast comes before the multiplication, so the byte count is computed in size_t and not in
// int.
size_t rowBytes(int width) { return static_cast<size_t>(width) * 4; }

// GL's row 0 is the bottom row; our images list the top row first.
std::vector<uint8_t> flipRows(const uint8_t* pixels, int width, int height) {
    std::vector<uint8_t> flipped(rowBytes(width) * static_cast<size_t>(height));
    // With height 3, source row 0 lands in row 2, row 1 stays and row 2 lands in row 0. Flipping
    // twice restores the input, so one function serves both upload and read-back.
    for (int row = 0; row < height; ++row)
        std::memcpy(&flipped[rowBytes(width) * static_cast<size_t>(height - 1 - row)],
                    pixels + rowBytes(width) * static_cast<size_t>(row), rowBytes(width));
    return flipped;
}

// The plugin's pixel-store and buffer bindings are its own business; a
// transfer of ours sets every state that would change where bytes go.
void prepareTightTransfers() {
    // While a buffer is bound here, GL takes the pixel pointer as an offset into that buffer
    // instead of a client address.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // An alignment of 8 left behind would pad a 3-pixel row from 12 to 16 bytes and skew every row
    // after the first.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // 0 means that rows are as long as the transfer's width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

// Null `pixels` allocates storage with undefined contents. With real pixels the caller must have
// run prepareTightTransfers first.
GLuint createRgbaTexture(int width, int height, const uint8_t* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Level 0 is the sole level defined; GL's default minifying filter expects mipmaps and would
    // leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

std::vector<uint8_t> fillerPixels(int width, int height) {
    std::vector<uint8_t> pixels(rowBytes(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], kFillerRgba, 4);
    return pixels;
}

// Replaces texels without reallocating, so the texture keeps its name and the filler around the
// picture survives. A 4x2 picture in an 8x8 texture covers columns 0-3 of rows 0-1, its bottom row
// in row 0.
void uploadPicture(GLuint texture, const Image& picture) {
    prepareTightTransfers();
    const std::vector<uint8_t> bottomUp = flipRows(picture.rgba.data(), picture.width, picture.height);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    bottomUp.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Leaves the framebuffer bound on success and on failure; both callers unbind it.
bool attachColourTexture(GLuint framebuffer, GLuint texture, std::string& error) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    error = "framebuffer incomplete, status " + std::to_string(status);
    return false;
}

Image readFramebuffer(GLuint framebuffer, int width, int height) {
    prepareTightTransfers();
    std::vector<uint8_t> bottomUp(rowBytes(width) * static_cast<size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // The read buffer is part of the framebuffer's own state, so a plugin may have changed it
    // since the last read.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    Image image;
    image.width = width;
    image.height = height;
    image.rgba = flipRows(bottomUp.data(), width, height);
    return image;
}

// Errors left by earlier work would be mistaken for ours; GL keeps at most
// one flag per error kind, so a few reads empty the queue.
void discardEarlierGlErrors() {
    // The bound keeps a context that reports errors without end from hanging the loop.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

bool fitsInto(const Image& picture, int textureWidth, int textureHeight) {
    return picture.hasValidSize() && picture.width <= textureWidth && picture.height <= textureHeight;
}

}  // namespace

bool FrameRig::create(const Image& picture, int textureWidth, int textureHeight, int outputWidth,
                      int outputHeight, std::string& error) {
    // Runs before the arguments are checked, so a rejected create also leaves the rig empty.
    release();
    if (!fitsInto(picture, textureWidth, textureHeight) || outputWidth <= 0 || outputHeight <= 0) {
        error = "frame rig: picture " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                " does not fit a " + std::to_string(textureWidth) + "x" + std::to_string(textureHeight) +
                " texture, or the output " + std::to_string(outputWidth) + "x" + std::to_string(outputHeight) +
                " is empty";
        return false;
    }
    pictureWidth_ = picture.width;
    pictureHeight_ = picture.height;
    textureWidth_ = textureWidth;
    textureHeight_ = textureHeight;
    outputWidth_ = outputWidth;
    outputHeight_ = outputHeight;

    discardEarlierGlErrors();
    prepareTightTransfers();
    inputTexture_ = createRgbaTexture(textureWidth, textureHeight, fillerPixels(textureWidth, textureHeight).data());
    uploadPicture(inputTexture_, picture);
    outputTexture_ = createRgbaTexture(outputWidth, outputHeight, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    const bool complete = attachColourTexture(framebuffer_, outputTexture_, error);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An incomplete framebuffer has already filled `error` with its status; the general message is
    // for the other case.
    if (!complete || glGetError() != GL_NO_ERROR) {
        if (complete) error = "frame rig: GL error while creating textures";
        release();
        return false;
    }
    // The output texture was allocated without pixels, so its contents are undefined until this
    // clear.
    clearOutput();
    return true;
}

bool FrameRig::updatePicture(const Image& picture) {
    // A smaller picture would leave texels of the old one beside it, while record would still
    // report the old size.
    if (inputTexture_ == 0 || !picture.hasValidSize() || picture.width != pictureWidth_ ||
        picture.height != pictureHeight_)
        return false;
    uploadPicture(inputTexture_, picture);
    return true;
}

// Rebuilt from the rig's fields on each call, so changes a plugin made to the records do not carry
// over. The pointers lead into this object, which must outlive their use.
ffgl::FrameRecord* FrameRig::record() {
    textureRecord_ = ffgl::TextureRecord{static_cast<uint32_t>(pictureWidth_), static_cast<uint32_t>(pictureHeight_),
                                         static_cast<uint32_t>(textureWidth_), static_cast<uint32_t>(textureHeight_),
                                         inputTexture_};
    textureList_[0] = &textureRecord_;
    frameRecord_ = ffgl::FrameRecord{1, textureList_, framebuffer_};
    return &frameRecord_;
}

Image FrameRig::readOutput() const {
    if (framebuffer_ == 0) return Image{};
    return readFramebuffer(framebuffer_, outputWidth_, outputHeight_);
}

void FrameRig::clearOutput() {
    if (framebuffer_ == 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // Scissor test and colour mask both limit glClear; a plugin's leftovers could keep part of the
    // old frame.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FrameRig::endFrame() {
    constexpr GLuint64 kFrameWaitNs = 2'000'000'000;  // a stuck driver costs a still two seconds, not the run
    // Two slots take turns: frame 0 puts its fence in slot 0, frame 1 in slot 1, and frame 2 finds
    // slot 0 taken and waits for frame 0 before reusing it. The first two calls wait for nothing.
    if (framesInFlight_[nextFrameSlot_] != nullptr) {
        const auto oldest = static_cast<GLsync>(framesInFlight_[nextFrameSlot_]);
        glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, kFrameWaitNs);
        glDeleteSync(oldest);
    }
    framesInFlight_[nextFrameSlot_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Submits the frame and its fence now rather than when the driver next chooses to.
    glFlush();
    nextFrameSlot_ = (nextFrameSlot_ + 1) % 2;
}

void FrameRig::release() {
    // Clearing each slot and name after deletion is what makes a repeated call do nothing.
    for (void*& frame : framesInFlight_) {
        if (frame != nullptr) glDeleteSync(static_cast<GLsync>(frame));
        frame = nullptr;
    }
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (inputTexture_ != 0) glDeleteTextures(1, &inputTexture_);
    if (outputTexture_ != 0) glDeleteTextures(1, &outputTexture_);
    framebuffer_ = 0;
    inputTexture_ = 0;
    outputTexture_ = 0;
}

// The texture stays the caller's; just the temporary framebuffer is deleted. Afterwards the
// framebuffer binding is 0, whatever it was before.
Image readTexture(uint32_t texture, int width, int height, std::string& error) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    Image image;
    if (attachColourTexture(framebuffer, texture, error)) image = readFramebuffer(framebuffer, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return image;
}

}  // namespace host
