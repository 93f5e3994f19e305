// Watches the GL entry points a 4.1 core context does not have (4.2 to 4.6
// core and KHR_debug) while a test program drives the plugin. Mesa hands
// out every entry point it implements, whatever version or extension list
// the context claims, and a call through one of them raises no GL error
// (checked with MESA_GL_VERSION_OVERRIDE=4.1 and KHR_debug hidden:
// glObjectLabel, glGetObjectLabel and glTexStorage2D all succeed), so a
// plugin that strays beyond 4.1 shows nowhere but here.
//
// How: this program defines glXGetProcAddressARB, glXGetProcAddress and
// eglGetProcAddress itself (exported from the executable, so they take
// precedence over the libraries' own for every library in the process,
// GLEW included, since GLEW resolves entry points through
// glXGetProcAddressARB). For each watched name they hand back a counting
// wrapper around the driver's function; every other name passes through.
// Linux only.
#pragma once

#include <string>
#include <vector>

namespace post41 {

struct Call {
    std::string entryPoint;
    std::string caller;  // file name of the library or program the call came from
    int count = 0;
};

// Calls of watched entry points since the last reset, by entry point and
// caller, in the order first seen.
std::vector<Call> callsSinceReset();
void resetCalls();

// Watched entry points the driver resolved so far, i.e. that got a wrapper.
int wrappedEntryPoints();
// Whether `name` is one of the watched entry points.
bool isWatched(const std::string& name);

}  // namespace post41
