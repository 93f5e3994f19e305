#include "gl/texture.h"

#include <algorithm>

#include "gl/program.h"
#include "base/log.h"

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

GLint largestFrameSide() {
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    return std::min({maxTexture, maxViewport[0], maxViewport[1]});
}

bool GlTexture::create(GLint newWidth, GLint newHeight, GLenum newFormat, bool linear, bool repeat,
                       const void* pixels) {
    release();
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    pixelTransferFormat(newFormat, format, type);

    // An error the host left pending must not be taken for ours.
    drainGlErrors();
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(newFormat), newWidth, newHeight, 0, format,
                 type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    width = newWidth;
    height = newHeight;
    internalFormat = newFormat;
    return glGetError() == GL_NO_ERROR;
}

void GlTexture::release() {
    if (id != 0) glDeleteTextures(1, &id);
    id = 0;
    width = 0;
    height = 0;
    internalFormat = 0;
}

void uploadTexturePixels(const GlTexture& texture, const void* pixels) {
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    pixelTransferFormat(texture.internalFormat, format, type);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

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
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    fx::logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, texture.width, texture.height,
                   newFormat);
    release();
    return false;
}

bool RenderTarget::ensure(GLint newWidth, GLint newHeight, GLenum newFormat, bool linear,
                          bool repeat) {
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (framebuffer != 0 && texture.id != 0 && texture.width == newWidth &&
        texture.height == newHeight && texture.internalFormat == newFormat) {
        return true;
    }
    return create(newWidth, newHeight, newFormat, linear, repeat);
}

void RenderTarget::bind(GLuint fallbackFramebuffer) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer != 0 ? framebuffer : fallbackFramebuffer);
}

void RenderTarget::release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    texture.release();
}
