#include "texture_probe.h"

#include "frame_rig.h"

#include <GL/glew.h>

namespace host {

namespace {

// Texture names are handed out from small integers upwards; a plugin with a
// few dozen GL objects stays far below this.
constexpr GLuint kHighestScannedName = 4096;

}  // namespace

int liveGlNames() {
    int count = 0;
    for (GLuint name = 1; name <= kHighestScannedName; ++name) {
        count += glIsTexture(name) + glIsFramebuffer(name) + glIsProgram(name) + glIsShader(name) +
                 glIsVertexArray(name) + glIsBuffer(name) + glIsRenderbuffer(name);
    }
    return count;
}

std::vector<uint32_t> labelledTextures(const std::string& label) {
    std::vector<uint32_t> names;
    if (glGetObjectLabel == nullptr) return names;
    char text[256];
    for (GLuint name = 1; name <= kHighestScannedName; ++name) {
        if (glIsTexture(name) != GL_TRUE) continue;
        GLsizei length = 0;
        glGetObjectLabel(GL_TEXTURE, name, sizeof text, &length, text);
        if (length > 0 && label.compare(0, std::string::npos, text, static_cast<size_t>(length)) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

uint32_t findLabelledTexture(const std::string& label) {
    const std::vector<uint32_t> names = labelledTextures(label);
    return names.empty() ? 0 : names.front();
}

bool readGreyTexture(uint32_t texture, Image& out, std::string& error) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (width <= 0 || height <= 0) {
        error = "texture " + std::to_string(texture) + " has no level 0";
        return false;
    }
    Image image = readTexture(texture, width, height, error);
    if (!image.hasValidSize()) return false;
    for (size_t i = 0; i < image.pixelCount(); ++i) {
        uint8_t* pixel = &image.rgba[i * 4];
        pixel[1] = pixel[0];
        pixel[2] = pixel[0];
        pixel[3] = 255;
    }
    out = std::move(image);
    return true;
}

}  // namespace host
