// Owned textures and offscreen render targets. Plain names in small records:
// destroying one makes no GL call; owners release them from GL teardown.
// Render thread only.
#pragma once

#include <cstdint>

#include "gl/gl_api.h"

// How a texture is sampled between texels, and beyond its edges.
enum class Filter : uint8_t { Nearest, Linear };
enum class Wrap : uint8_t { Clamp, Repeat };

struct GlTexture {
    GLuint id = 0;
    GLint width = 0;
    GLint height = 0;
    GLenum internalFormat = 0;

    // pixels: tightly packed rows in the format's pixel format and type, or
    // null. On failure nothing is left: no name, no size.
    bool create(GLint width, GLint height, GLenum internalFormat, Filter filter, Wrap wrap,
                const void* pixels);
    void release();
};

// New contents for the whole of an existing texture. False when the
// upload raised a GL error (the texture keeps its old contents).
bool uploadTexturePixels(const GlTexture& texture, const void* pixels);

// Pixel format and type that go with a sized internal format.
void pixelTransferFormat(GLenum internalFormat, GLenum& format, GLenum& type);

// A framebuffer with one colour texture whose size follows the frame.
struct RenderTarget {
    GLuint framebuffer = 0;
    GlTexture texture;

    bool create(GLint width, GLint height, GLenum internalFormat, Filter filter, Wrap wrap);
    // Called every frame: no GL call while size and format stay the same.
    bool ensure(GLint width, GLint height, GLenum internalFormat, Filter filter, Wrap wrap);
    // Binds the target, or the fallback when the target could not be created.
    void bind(GLuint fallbackFramebuffer) const;
    void release();
};
