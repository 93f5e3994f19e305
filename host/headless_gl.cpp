// The platform-independent part of the headless context; the context itself
// is made in headless_gl_egl.cpp (Linux) or headless_gl_wgl.cpp (Windows).
#include "headless_gl.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace host {

namespace {

// Set before contexts are made, read by the GL callback: one process-wide
// handler, as a test program has one way to treat GL errors.
GlDebugHandler& debugHandler() {
    static GlDebugHandler handler;
    return handler;
}

void GLAPIENTRY forwardDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                    const GLchar* text, const void* /*user*/) {
    const GlDebugHandler& handler = debugHandler();
    if (!handler) return;
    GlDebugMessage message;
    message.source = source;
    message.type = type;
    message.id = id;
    message.severity = severity;
    if (text != nullptr) message.text.assign(text, length >= 0 ? static_cast<size_t>(length) : std::strlen(text));
    handler(message);
}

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

// False when the environment asked for another driver than we got.
bool isRequestedDriver(std::string& error) {
    const std::string driver = requestedGlDriver();
    const std::string renderer = currentGlRenderer();
    if (driver.empty() || rendererIsDriver(renderer, driver)) return true;
    error = "MESA_LOADER_DRIVER_OVERRIDE asks for " + driver + ", the context's GL_RENDERER is \"" + renderer + "\"";
    return false;
}

}  // namespace

HeadlessGl::~HeadlessGl() { destroy(); }

bool HeadlessGl::create(std::string& error) {
    destroy();
    if (createContext(error) && loadGlEntryPoints(error) && isRequestedDriver(error) &&
        (!debugRequested() || enableDebugOutput(error)))
        return true;
    destroy();
    return false;
}

void HeadlessGl::setDebugHandler(GlDebugHandler handler) { debugHandler() = std::move(handler); }

bool HeadlessGl::debugRequested() { return static_cast<bool>(debugHandler()); }

bool HeadlessGl::enableDebugOutput(std::string& error) {
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if ((flags & GL_CONTEXT_FLAG_DEBUG_BIT) == 0) {
        error = "the driver made no debug context (GL_CONTEXT_FLAGS has no debug bit)";
        return false;
    }
    if (glDebugMessageCallback == nullptr || glDebugMessageControl == nullptr) {
        error = "the debug context has no glDebugMessageCallback";
        return false;
    }
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous: the callback runs inside the offending call, so the
    // handler sees which test, and which frame of it, raised the message.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(forwardDebugMessage, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        error = "turning on debug output raised a GL error";
        return false;
    }
    return true;
}

std::string currentGlVersion() { return glText(GL_VERSION); }
std::string currentGlRenderer() { return glText(GL_RENDERER); }

std::string requestedGlDriver() {
    const char* driver = std::getenv("MESA_LOADER_DRIVER_OVERRIDE");
    return driver != nullptr ? driver : "";
}

bool rendererIsDriver(const std::string& renderer, const std::string& driver) {
    const auto startsWith = [&](const char* prefix) { return renderer.rfind(prefix, 0) == 0; };
    // The software rasterisers' loader name differs from their renderer's.
    if (driver == "swrast" || driver == "kms_swrast") return startsWith("llvmpipe") || startsWith("softpipe");
    return !driver.empty() && startsWith(driver.c_str());
}

}  // namespace host
