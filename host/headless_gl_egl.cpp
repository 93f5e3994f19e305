#include "headless_gl.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

namespace host {

namespace {

std::string eglErrorText(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string(what) + " failed (EGL error " + code + ")";
}

EGLDisplay openSurfacelessDisplay(std::string& error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        error = "eglGetPlatformDisplayEXT is not available";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) error = eglErrorText("eglGetPlatformDisplayEXT(surfaceless)");
    return display;
}

// The surfaceless platform offers only pbuffer configs; the context never
// gets a surface, the config just has to allow desktop OpenGL.
bool chooseConfig(EGLDisplay display, EGLConfig& config, std::string& error) {
    const EGLint attributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_NONE,
    };
    EGLint found = 0;
    if (eglChooseConfig(display, attributes, &config, 1, &found) != EGL_TRUE || found < 1) {
        error = eglErrorText("eglChooseConfig(desktop OpenGL)");
        return false;
    }
    return true;
}

EGLContext createCoreContext(EGLDisplay display, EGLConfig config, bool debug, std::string& error) {
    // Asking for 4.1 core gives the highest compatible core version the
    // driver has; hosts hand the plugin a 4.1 core context.
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, 4,
        EGL_CONTEXT_MINOR_VERSION, 1,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_CONTEXT_OPENGL_DEBUG, debug ? EGL_TRUE : EGL_FALSE,
        EGL_NONE,
    };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) error = eglErrorText("eglCreateContext(OpenGL 4.1 core)");
    return context;
}

}  // namespace

bool HeadlessGl::createContext(std::string& error) {
    EGLDisplay display = openSurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return false;
    display_ = display;
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        error = eglErrorText("eglInitialize");
        return false;
    }
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        error = eglErrorText("eglBindAPI(EGL_OPENGL_API)");
        return false;
    }
    EGLConfig config = nullptr;
    if (!chooseConfig(display, config, error)) return false;
    context_ = createCoreContext(display, config, debugRequested(), error);
    if (context_ == nullptr) return false;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
        error = eglErrorText("eglMakeCurrent(no surface)");
        return false;
    }
    return true;
}

bool HeadlessGl::makeCurrent() {
    return context_ != nullptr && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// The display stays initialised: EGL hands every caller the same display
// for the same platform, and terminating it would pull the ground from
// under any other context of the process.
void HeadlessGl::destroy() {
    if (display_ == nullptr) return;
    if (context_ != nullptr) {
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    context_ = nullptr;
    display_ = nullptr;
}

}  // namespace host
