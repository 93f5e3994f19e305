// A desktop OpenGL core context nobody sees, as a host's render thread would
// have current while it calls the plugin: on Linux without any window or
// surface (EGL, headless_gl_egl.cpp), on Windows on a hidden window (WGL,
// headless_gl_wgl.cpp), since WGL contexts need a window's device context.
#pragma once

#include <string>

namespace host {

class HeadlessGl {
public:
    HeadlessGl() = default;
    HeadlessGl(const HeadlessGl&) = delete;
    HeadlessGl& operator=(const HeadlessGl&) = delete;
    ~HeadlessGl();

    // Creates an OpenGL 4.1 (or later) core context (Mesa's surfaceless
    // platform, or a hidden window), makes it current on the calling thread
    // and loads the GL entry points through GLEW. Render thread only from
    // then on.
    bool create(std::string& error);
    // Makes this context current on the calling thread again, e.g. after
    // another context was used.
    bool makeCurrent();
    // Releases the context; safe to call more than once.
    void destroy();

    bool isCreated() const { return context_ != nullptr; }

private:
    // The platform's part of create: everything up to a current context.
    // On failure it leaves what it made for destroy to release.
    bool createContext(std::string& error);

    void* display_ = nullptr;  // EGLDisplay, or the hidden window's HDC
    void* context_ = nullptr;  // EGLContext or HGLRC
    void* window_ = nullptr;   // the hidden HWND; unused with EGL
};

// GL_VERSION and GL_RENDERER of the current context, for messages.
std::string currentGlVersion();
std::string currentGlRenderer();

}  // namespace host
