#include "gl/gl_api.h"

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

void labelGlObject(GLenum identifier, GLuint name, const char* label) {
    if (glObjectLabel == nullptr || name == 0) return;
    glObjectLabel(identifier, name, -1, label);
}
