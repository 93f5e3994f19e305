// The platform-independent part of the headless context; the context itself
// is made in headless_gl_egl.cpp (Linux) or headless_gl_wgl.cpp (Windows).
#include "headless_gl.h"

#include <GL/glew.h>

namespace host {

namespace {

std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

HeadlessGl::~HeadlessGl() { destroy(); }

std::string currentGlVersion() { return glText(GL_VERSION); }
std::string currentGlRenderer() { return glText(GL_RENDERER); }

}  // namespace host
