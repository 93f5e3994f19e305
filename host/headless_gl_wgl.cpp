#include "headless_gl.h"

#include <GL/glew.h>
#include <GL/wglew.h>

#include <windows.h>

#include <cstdio>

namespace host {

namespace {

const wchar_t* const kWindowClass = L"QorFxHeadlessGl";

std::string windowsErrorText(const char* what) {
    char code[32];
    std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
    return std::string(what) + " failed (Windows error " + code + ")";
}

// CS_OWNDC: the window keeps one device context for its whole life, the one
// the GL context is bound to.
bool registerWindowClass(std::string& error) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return true;
    error = windowsErrorText("RegisterClassExW");
    return false;
}

// A window is only the way to a pixel format; the plugin renders into the
// host's framebuffer object, never to the window, so it is never shown.
HWND createHiddenWindow(std::string& error) {
    if (!registerWindowClass(error)) return nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                                  64, 64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) error = windowsErrorText("CreateWindowExW");
    return window;
}

bool setPixelFormat(HDC dc, std::string& error) {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.cDepthBits = 24;
    format.cStencilBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    const int chosen = ChoosePixelFormat(dc, &format);
    if (chosen == 0) {
        error = windowsErrorText("ChoosePixelFormat(RGBA8, OpenGL)");
        return false;
    }
    if (SetPixelFormat(dc, chosen, &format) != TRUE) {
        error = windowsErrorText("SetPixelFormat");
        return false;
    }
    return true;
}

// wglCreateContextAttribsARB is itself an extension: only a current context
// (any version) can hand out its address. A throwaway legacy context does.
PFNWGLCREATECONTEXTATTRIBSARBPROC findCreateContextAttribs(HDC dc, std::string& error) {
    HGLRC legacy = wglCreateContext(dc);
    if (legacy == nullptr) {
        error = windowsErrorText("wglCreateContext");
        return nullptr;
    }
    PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs = nullptr;
    if (wglMakeCurrent(dc, legacy) == TRUE) {
        // Through a function type of no arguments: the one cast GCC accepts
        // between unrelated function types without a warning.
        const auto address = reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB"));
        createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(address);
    }
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (createContextAttribs == nullptr) error = "wglCreateContextAttribsARB is not available";
    return createContextAttribs;
}

HGLRC createCoreContext(HDC dc, bool debug, std::string& error) {
    PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs = findCreateContextAttribs(dc, error);
    if (createContextAttribs == nullptr) return nullptr;
    // Asking for 4.1 core gives the highest compatible core version the
    // driver has; hosts hand the plugin a 4.1 core context.
    const int attributes[] = {
        WGL_CONTEXT_MAJOR_VERSION_ARB, 4,
        WGL_CONTEXT_MINOR_VERSION_ARB, 1,
        WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
        WGL_CONTEXT_FLAGS_ARB, debug ? WGL_CONTEXT_DEBUG_BIT_ARB : 0,
        0,
    };
    HGLRC context = createContextAttribs(dc, nullptr, attributes);
    if (context == nullptr) error = windowsErrorText("wglCreateContextAttribsARB(OpenGL 4.1 core)");
    return context;
}

}  // namespace

bool HeadlessGl::createContext(std::string& error) {
    HWND window = createHiddenWindow(error);
    if (window == nullptr) return false;
    window_ = window;
    HDC dc = GetDC(window);
    display_ = dc;
    if (dc == nullptr) {
        error = windowsErrorText("GetDC");
        return false;
    }
    if (!setPixelFormat(dc, error)) return false;
    context_ = createCoreContext(dc, debugRequested(), error);
    if (context_ == nullptr) return false;
    if (!makeCurrent()) {
        error = windowsErrorText("wglMakeCurrent");
        return false;
    }
    return true;
}

bool HeadlessGl::makeCurrent() {
    return context_ != nullptr && wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)) == TRUE;
}

void HeadlessGl::destroy() {
    if (context_ != nullptr) {
        if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(context_));
    }
    if (display_ != nullptr) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(display_));
    if (window_ != nullptr) DestroyWindow(static_cast<HWND>(window_));
    context_ = nullptr;
    display_ = nullptr;
    window_ = nullptr;
}

}  // namespace host
