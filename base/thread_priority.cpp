/*
 * Linux lowers the thread relative to its present nice value, Windows sets a fixed level.
 */
#include "base/thread_priority.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fx {

bool lowerCurrentThreadPriority() {
#if defined(_WIN32)
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
#elif defined(__linux__)
    // PRIO_PROCESS with a thread id sets that one thread's nice value.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return false;
    // From nice 0 this gives 5; a second call on the same thread would give 10.
    return setpriority(PRIO_PROCESS, thread, current + kWorkerNiceIncrease) == 0;
#else
    return false;
#endif
}

}  // namespace fx
