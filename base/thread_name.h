// Names the calling thread for debuggers, profilers and crash reports, so a
// host's developer can tell the plugin's workers from the host's own threads.
#pragma once

namespace fx {

// At most 15 characters are kept. Does nothing where the platform has no
// thread names.
void nameCurrentThread(const char* name);

}  // namespace fx
