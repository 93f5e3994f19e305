// A desktop OpenGL core context nobody sees, as a host's render thread would
// have current while it calls the plugin: on Linux without any window or
// surface (EGL, headless_gl_egl.cpp), on Windows on a hidden window (WGL,
// headless_gl_wgl.cpp), since WGL contexts need a window's device context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// One message of a debug context's output (KHR_debug), with the GL enum
// values of its source, type and severity.
struct GlDebugMessage {
    uint32_t source = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t severity = 0;
    std::string text;
};
using GlDebugHandler = std::function<void(const GlDebugMessage&)>;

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

    // With a handler set, every context created afterwards in this process
    // is a debug context whose messages reach the handler synchronously, on
    // the thread whose GL call raised them, before that call returns: a
    // test can fail the very call. Set it before the first create; an empty
    // handler makes later contexts ordinary ones again.
    static void setDebugHandler(GlDebugHandler handler);

private:
    // The platform's part of create: everything up to a current context.
    // On failure it leaves what it made for destroy to release.
    bool createContext(std::string& error);
    // Debug output on, messages to the process's handler; after GLEW.
    bool enableDebugOutput(std::string& error);
    // Whether createContext asks the driver for a debug context.
    static bool debugRequested();

    void* display_ = nullptr;  // EGLDisplay, or the hidden window's HDC
    void* context_ = nullptr;  // EGLContext or HGLRC
    void* window_ = nullptr;   // the hidden HWND; unused with EGL
};

// GL_VERSION and GL_RENDERER of the current context, for messages.
std::string currentGlVersion();
std::string currentGlRenderer();

// The Mesa driver the environment asks for (MESA_LOADER_DRIVER_OVERRIDE),
// or empty. When it is set, create refuses a context whose GL_RENDERER does
// not start with that name: Mesa falls back to another driver when the one
// asked for cannot start, and a run on the wrong driver must not pass for a
// run on the right one.
std::string requestedGlDriver();
bool rendererIsDriver(const std::string& renderer, const std::string& driver);

}  // namespace host
