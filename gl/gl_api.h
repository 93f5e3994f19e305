// The one place that decides how OpenGL entry points reach the plugin.
// Version 1.1 functions come from the system's GL library, everything newer
// through GLEW, which the plugin initialises once per process.
#pragma once

#include <GL/glew.h>

// Loads the entry points beyond OpenGL 1.1 for the current context. Called
// once per process, before the first GL initialisation.
bool loadGlEntryPoints();
