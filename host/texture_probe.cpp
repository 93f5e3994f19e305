#include "texture_probe.h"

#include "frame_rig.h"

#include <GL/glew.h>

namespace host {

namespace {

// Drivers hand names out from small integers upwards. Some (Mesa) never
// hand a deleted name out again, so after many instances have come and gone
// the live names sit far above the first thousands: the scan runs up to the
// name the context would give next, and never below this floor.
constexpr GLuint kLowestScanLimit = 4096;

GLuint scanLimit() {
    GLuint texture = 0, buffer = 0, framebuffer = 0, vertexArray = 0, renderbuffer = 0;
    glGenTextures(1, &texture);
    glGenBuffers(1, &buffer);
    glGenFramebuffers(1, &framebuffer);
    glGenVertexArrays(1, &vertexArray);
    glGenRenderbuffers(1, &renderbuffer);
    const GLuint program = glCreateProgram();  // programs and shaders share one namespace
    GLuint limit = kLowestScanLimit;
    for (GLuint name : {texture, buffer, framebuffer, vertexArray, renderbuffer, program}) {
        limit = name > limit ? name : limit;
    }
    glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteProgram(program);
    return limit;
}

}  // namespace

int liveGlNames() {
    int count = 0;
    const GLuint limit = scanLimit();
    for (GLuint name = 1; name <= limit; ++name) {
        count += glIsTexture(name) + glIsFramebuffer(name) + glIsProgram(name) + glIsShader(name) +
                 glIsVertexArray(name) + glIsBuffer(name) + glIsRenderbuffer(name);
    }
    return count;
}

std::vector<uint32_t> labelledTextures(const std::string& label) {
    std::vector<uint32_t> names;
    if (glGetObjectLabel == nullptr) return names;
    char text[256];
    const GLuint limit = scanLimit();
    for (GLuint name = 1; name <= limit; ++name) {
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
