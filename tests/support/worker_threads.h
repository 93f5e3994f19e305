// The process's threads as the suites that look for the plugin's workers see
// them (host/threads.h lists them): a worker is a thread that was not there
// before an instance's first frame.
#pragma once

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "host/threads.h"

namespace testsupport {

// The threads once any that were just joined have left /proc (they do a
// moment after join returns): the same ids twice, 20 ms apart.
inline std::set<int> settledThreadIds() {
    std::set<int> ids = host::threadIds();
    for (int attempt = 0; attempt < 250; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::set<int> again = host::threadIds();
        if (again == ids) break;
        ids = std::move(again);
    }
    return ids;
}

}  // namespace testsupport
