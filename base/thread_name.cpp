/*
 * On Linux, cuts the name to the 16 bytes the system accepts, terminating zero included.
 */
#include "base/thread_name.h"

#if defined(__linux__)
#include <pthread.h>

#include <cstring>
#endif

namespace fx {

void nameCurrentThread(const char* name) {
#if defined(__linux__)
    char shortName[16] = {};
    // The last byte stays zero and ends a cut name.
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
#else
    (void)name;
#endif
}

}  // namespace fx
