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

// opengl32.dll on Windows exports only OpenGL 1.1 and libOpenGL on Linux
// little more; GLEW fetches the rest, so it needs the core context current.
bool loadGlEntryPoints(std::string& error) {
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    if (result == GLEW_OK) return true;
#if defined(__linux__)
    // Debian's GLEW is built for GLX: after loading every GL entry point it
    // looks for a GLX display, finds none under EGL and reports
    // GLEW_ERROR_NO_GLX_DISPLAY. The GL entry points are loaded by then.
    if (result == GLEW_ERROR_NO_GLX_DISPLAY) return true;
#endif
    error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(result));
    return false;
}

}  // namespace

HeadlessGl::~HeadlessGl() { destroy(); }

bool HeadlessGl::create(std::string& error) {
    destroy();
    if (createContext(error) && loadGlEntryPoints(error)) return true;
    destroy();
    return false;
}

std::string currentGlVersion() { return glText(GL_VERSION); }
std::string currentGlRenderer() { return glText(GL_RENDERER); }

}  // namespace host
