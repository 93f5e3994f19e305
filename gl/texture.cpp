/*
 * Creates, fills and releases textures and the framebuffers that draw into them. A RenderTarget
 * owns one GlTexture: ensure compares size and format and calls create only on a change, and
 * create builds the texture first, then attaches it. Transfers set the pixel-store state
 * themselves, and texture creation and upload drain old GL errors first so that an error found
 * afterwards is their own. Records are filled in only on success, so an id of 0 means there is
 * nothing to use.
 */
#include "gl/texture.h"

#include <algorithm>

#include "gl/program.h"
#include "base/log.h"

// Both create and uploadTexturePixels take their pixel layout from here, so a caller's buffer must
// match it. Formats not listed count as four 8-bit channels; one with another layout needs its own
// case.
void pixelTransferFormat(GLenum internalFormat, GLenum& format, GLenum& type) {
    switch (internalFormat) {
        case GL_R8: format = GL_RED; type = GL_UNSIGNED_BYTE; return;
        case GL_RG8: format = GL_RG; type = GL_UNSIGNED_BYTE; return;
        case GL_R16F: format = GL_RED; type = GL_HALF_FLOAT; return;
        case GL_R32F: format = GL_RED; type = GL_FLOAT; return;
        case GL_RG16F: format = GL_RG; type = GL_HALF_FLOAT; return;
        case GL_RGBA16F: format = GL_RGBA; type = GL_HALF_FLOAT; return;
        default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; return;
    }
}

// With a texture limit of 16384 and viewport limits of 32768 the answer is 16384. The zero
// starting values make it 0 if a query writes nothing.
GLint largestFrameSide() {
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    return std::min({maxTexture, maxViewport[0], maxViewport[1]});
}

namespace {

// Pack and unpack have the same settings under different names, so the caller passes the names and
// one body serves both.
void setPixelStore(GLenum rowLength, GLenum skipRows, GLenum skipPixels, GLenum imageHeight,
                   GLenum skipImages, GLenum swapBytes, GLenum lsbFirst, GLenum alignmentName,
                   GLint alignment) {
    glPixelStorei(rowLength, 0);
    glPixelStorei(skipRows, 0);
    glPixelStorei(skipPixels, 0);
    glPixelStorei(imageHeight, 0);
    glPixelStorei(skipImages, 0);
    glPixelStorei(swapBytes, GL_FALSE);
    glPixelStorei(lsbFirst, GL_FALSE);
    glPixelStorei(alignmentName, alignment);
}

// Whether the calls since the last drain raised an error; takes them all.
bool raisedGlError() {
    // The first error is read here because drainGlErrors normally ends on GL_NO_ERROR and so
    // cannot report that there was one.
    const bool raised = glGetError() != GL_NO_ERROR;
    drainGlErrors();
    return raised;
}

}  // namespace

void prepareUnpack(GLint alignment) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    setPixelStore(GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                  GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES,
                  GL_UNPACK_LSB_FIRST, GL_UNPACK_ALIGNMENT, alignment);
}

// packBuffer stays bound afterwards; restorePixelStoreDefaults takes it off again.
void preparePack(GLuint packBuffer, GLint alignment) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    setPixelStore(GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_IMAGE_HEIGHT,
                  GL_PACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ALIGNMENT,
                  alignment);
}

void restorePixelStoreDefaults() {
    prepareUnpack(4);
    preparePack(0, 4);
}

// Any texture already held is released first, so its contents are lost even when the new one
// fails. With null pixels the new contents are undefined until written. The active unit's 2D
// binding ends at 0.
bool GlTexture::create(GLint newWidth, GLint newHeight, GLenum newFormat, bool linear, bool repeat,
                       const void* pixels) {
    release();
    // A zero or negative size becomes 1, so the stored size can differ from the one asked for.
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    pixelTransferFormat(newFormat, format, type);

    // An error the host left pending must not be taken for ours.
    drainGlErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Even without pixels: a buffer on the unpack binding would turn the
    // null pointer into an offset into it.
    prepareUnpack(1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(newFormat), newWidth, newHeight, 0, format,
                 type, pixels);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    // GL's default minifying filter expects mipmaps; with only level 0 present the texture would
    // be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (raisedGlError()) {
        // Out of memory, or a size the driver refuses: a name that claimed
        // the size would be sampled and uploaded to as if it had it.
        glDeleteTextures(1, &name);
        return false;
    }
    id = name;
    width = newWidth;
    height = newHeight;
    internalFormat = newFormat;
    return true;
}

void GlTexture::release() {
    if (id != 0) glDeleteTextures(1, &id);
    id = 0;
    width = 0;
    height = 0;
    internalFormat = 0;
}

// pixels must cover the full stored width and height, with no padding between rows.
bool uploadTexturePixels(const GlTexture& texture, const void* pixels) {
    if (texture.id == 0) return false;
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    pixelTransferFormat(texture.internalFormat, format, type);
    drainGlErrors();
    glBindTexture(GL_TEXTURE_2D, texture.id);
    // Alignment 1 matters for narrow formats: a GL_R8 row 3 texels wide takes 3 bytes, where the
    // default of 4 would make the driver step 4.
    prepareUnpack(1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return !raisedGlError();
}

// Both exits after the framebuffer is bound put the previous binding back, so a target can be made
// in the middle of a pass.
bool RenderTarget::create(GLint newWidth, GLint newHeight, GLenum newFormat, bool linear,
                          bool repeat) {
    release();
    if (!texture.create(newWidth, newHeight, newFormat, linear, repeat, nullptr)) return false;

    glGenFramebuffers(1, &framebuffer);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // New storage has undefined contents; clearing makes a first read before any drawing
        // transparent black.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    // Logged before release(), which sets the texture's width and height to 0.
    fx::logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, texture.width, texture.height,
                   newFormat);
    release();
    return false;
}

// linear and repeat are not compared, so they take effect only when the target is made. A new size
// or format discards the old picture, and after a failure the next call tries again.
bool RenderTarget::ensure(GLint newWidth, GLint newHeight, GLenum newFormat, bool linear,
                          bool repeat) {
    // The same clamp as in GlTexture::create: without it a width of 0 would never match the stored
    // 1, and the target would be rebuilt every frame.
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (framebuffer != 0 && texture.id != 0 && texture.width == newWidth &&
        texture.height == newHeight && texture.internalFormat == newFormat) {
        return true;
    }
    return create(newWidth, newHeight, newFormat, linear, repeat);
}

// The viewport is left alone, so the caller must set it to the bound target's size.
void RenderTarget::bind(GLuint fallbackFramebuffer) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer != 0 ? framebuffer : fallbackFramebuffer);
}

// Handles return to 0, so repeated calls do nothing and ensure sees that it must create again.
void RenderTarget::release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    texture.release();
}
