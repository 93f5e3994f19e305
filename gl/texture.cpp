/*
 * Creates, refills and frees 2D textures and the framebuffers that draw into them. A render target
 * owns its texture and builds it through the texture's own create, so the two are made and
 * released together. Creating and refilling both take their transfer format from one table, drain
 * old GL errors first and judge success by the errors raised since. A zero name stands for
 * "nothing here" throughout, which makes release repeatable.
 */
#include "gl/texture.h"

#include <algorithm>

#include "gl/gl_state.h"
#include "base/log.h"

// Internal formats not listed, GL_RGBA8 among them, take the default of four unsigned bytes per
// pixel. A new format with another layout needs its own case, or its pixels are read with the
// wrong size.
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

namespace {

// Whether the calls since the last drain raised an error; takes them all.
bool raisedGlError() {
    // Read before the drain, which would discard the error being asked about.
    const bool raised = glGetError() != GL_NO_ERROR;
    drainGlErrors();
    return raised;
}

}  // namespace

bool GlTexture::create(GLint newWidth, GLint newHeight, GLenum newFormat, Filter filter, Wrap wrap,
                       const void* pixels) {
    // The old texture goes first, so a failed create leaves the object empty rather than with its
    // former contents.
    release();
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
    // One sampling mode serves both filters. Only level 0 exists, and GL's default minifying
    // filter expects mipmaps, without which the texture would be incomplete.
    const GLint sampling = filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
    const GLint edges = wrap == Wrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, edges);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, edges);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (raisedGlError()) {
        // Out of memory, or a size the driver refuses: a name that claimed
        // the size would be sampled and uploaded to as if it had it.
        glDeleteTextures(1, &name);
        return false;
    }
    // Fields are filled only after the error check, so a nonzero id implies a size and format GL
    // accepted.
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

bool uploadTexturePixels(const GlTexture& texture, const void* pixels) {
    if (texture.id == 0) return false;
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    // The format recorded by create gives the same pair again, so the pixels here must be laid out
    // as they were there.
    pixelTransferFormat(texture.internalFormat, format, type);
    drainGlErrors();
    glBindTexture(GL_TEXTURE_2D, texture.id);
    prepareUnpack(1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, pixels);
    // Back to GL's default of 4. A GL_R8 row 3 texels wide is 3 bytes when packed, but alignment 4
    // would step 4 bytes per row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return !raisedGlError();
}

bool RenderTarget::create(GLint newWidth, GLint newHeight, GLenum newFormat, Filter filter,
                          Wrap wrap) {
    release();
    if (!texture.create(newWidth, newHeight, newFormat, filter, wrap, nullptr)) return false;

    glGenFramebuffers(1, &framebuffer);
    // Both ways out below rebind this framebuffer, so the caller's drawing target survives.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // Texture storage made from null pixels has undefined contents; the clear has to run while
        // the new framebuffer is still bound.
        clearToTransparent();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    // Logged before release, which zeroes the size being reported.
    fx::logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, texture.width, texture.height,
                   newFormat);
    release();
    return false;
}

bool RenderTarget::ensure(GLint newWidth, GLint newHeight, GLenum newFormat, Filter filter,
                          Wrap wrap) {
    // Clamped as in GlTexture::create: a request for 0x0 is stored as 1x1, and comparing the raw 0
    // would rebuild the target every time. Filter and wrap take no part in the comparison, so
    // changing them alone keeps the existing texture.
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (framebuffer != 0 && texture.id != 0 && texture.width == newWidth &&
        texture.height == newHeight && texture.internalFormat == newFormat) {
        return true;
    }
    return create(newWidth, newHeight, newFormat, filter, wrap);
}

void RenderTarget::bind(GLuint fallbackFramebuffer) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer != 0 ? framebuffer : fallbackFramebuffer);
}

void RenderTarget::release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    texture.release();
}
