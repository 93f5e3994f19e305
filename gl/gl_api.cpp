#include "gl/gl_api.h"

#include <cstring>

bool loadGlEntryPoints() {
    // Core profiles hide the extension string GLEW would otherwise consult.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    if (result == GLEW_OK) return true;
#if defined(__linux__)
    // With an EGL context, GLEW's GLX probe fails after every entry point
    // has already been loaded; that is not a failure for us.
    if (result == GLEW_ERROR_NO_GLX_DISPLAY) return true;
#endif
    return false;
}

bool contextHasObjectLabels() {
    if (glObjectLabel == nullptr) return false;
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major > 4 || (major == 4 && minor >= 3)) return true;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name != nullptr && std::strcmp(name, "GL_KHR_debug") == 0) return true;
    }
    return false;
}

void labelGlObject(GLenum identifier, GLuint name, const char* label) {
    if (glObjectLabel == nullptr || name == 0) return;
    glObjectLabel(identifier, name, -1, label);
}
