/*
 * Puts a GL context back at its defaults and sets up pixel transfers. Both transfer directions
 * share one helper, which takes the pack or unpack names of the same eight settings, so
 * prepareUnpack and preparePack differ only in the buffer binding they set and the names they
 * pass. resetGlState reaches both through restorePixelStoreDefaults.
 */
#include "gl/gl_state.h"

#include <algorithm>

namespace {

void setPixelStore(GLenum rowLength, GLenum skipRows, GLenum skipPixels, GLenum imageHeight, GLenum skipImages,
                   GLenum swapBytes, GLenum lsbFirst, GLenum alignmentName, GLint alignment) {
    glPixelStorei(rowLength, 0);
    glPixelStorei(skipRows, 0);
    glPixelStorei(skipPixels, 0);
    glPixelStorei(imageHeight, 0);
    glPixelStorei(skipImages, 0);
    glPixelStorei(swapBytes, GL_FALSE);
    glPixelStorei(lsbFirst, GL_FALSE);
    glPixelStorei(alignmentName, alignment);
}

}  // namespace

void resetGlState() {
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    restorePixelStoreDefaults();
    // Only the 2D bindings of units 0 to 7 are emptied, so a pass that uses a higher unit or
    // another texture target has to unbind it itself.
    for (int unit = 7; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void clearToTransparent() {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

GLenum drainGlErrors() {
    GLenum last = GL_NO_ERROR;
    // Each glGetError call takes one recorded error, and the bound keeps a context that goes on
    // reporting errors from hanging the render thread. GL_NO_ERROR as the result means nothing was
    // left pending.
    for (int call = 0; call < 16; ++call) {
        last = glGetError();
        if (last == GL_NO_ERROR) break;
    }
    return last;
}

void prepareUnpack(GLint alignment) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    setPixelStore(GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT,
                  GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ALIGNMENT, alignment);
}

void preparePack(GLuint packBuffer, GLint alignment) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    setPixelStore(GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_IMAGE_HEIGHT,
                  GL_PACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ALIGNMENT, alignment);
}

void restorePixelStoreDefaults() {
    prepareUnpack(4);
    preparePack(0, 4);
}

GLint largestFrameSide() {
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // The viewport limit has a width and a height: with 16384 for textures and 32768 x 8192 for
    // the viewport, the result is 8192.
    return std::min({maxTexture, maxViewport[0], maxViewport[1]});
}
