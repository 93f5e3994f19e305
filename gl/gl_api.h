// The one place that decides how OpenGL entry points reach the plugin.
// Version 1.1 functions come from the system's GL library, everything newer
// through GLEW, which the plugin initialises once per process.
#pragma once

#include <GL/glew.h>

// Loads the entry points beyond OpenGL 1.1 for the current context. Called
// once per process, before the first GL initialisation.
bool loadGlEntryPoints();

// Whether the current context offers object labels (OpenGL 4.3, or 4.1 with
// KHR_debug). Hosts may hand over a bare 4.1 core context, where calling the
// entry point would be calling beyond the context: ask once, at GL init.
bool contextHasObjectLabels();

// Names a GL object for debuggers (and the project's harness, which finds
// analysis results this way without any change to the host interface). Only
// where contextHasObjectLabels() said yes.
void labelGlObject(GLenum identifier, GLuint name, const char* label);
