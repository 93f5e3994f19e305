// Collects the lines the plugin's log hands to the host callback.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace log_capture {

inline std::mutex linesMutex;
inline std::vector<std::string> lines;
inline std::vector<std::thread::id> threads;  // the thread each line arrived on

inline void collect(const char* line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.emplace_back(line);
    threads.push_back(std::this_thread::get_id());
}

inline std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<std::string> taken;
    taken.swap(lines);
    threads.clear();
    return taken;
}

}  // namespace log_capture
