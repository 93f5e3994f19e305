#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {
namespace {

std::atomic<HostLogCallback> hostLogCallback{nullptr};
// Default-constructed id matches no thread: before the first flush every
// line waits in the queue, even one from the host's own thread.
std::atomic<std::thread::id> logOwnerThread{std::thread::id()};
std::atomic<bool> logPending{false};
std::mutex logMutex;               // guards logQueue only
std::vector<std::string> logQueue;  // at most kLogQueueLimit lines

void forward(const char* line) {
    HostLogCallback callback = hostLogCallback.load();
    if (callback != nullptr) callback(line);
}

void enqueue(const char* line) {
    try {
        std::lock_guard<std::mutex> lock(logMutex);
        if (logQueue.size() < static_cast<size_t>(kLogQueueLimit)) logQueue.emplace_back(line);
        logPending.store(true);
    } catch (...) {
        // A line that cannot be queued is dropped; callers never see logging fail.
    }
}

}  // namespace

void logMessage(const char* format, ...) {
    char line[kLogLineLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    if (logOwnerThread.load() == std::this_thread::get_id()) {
        forward(line);
        return;
    }
    enqueue(line);
}

void flushLog() {
    logOwnerThread.exchange(std::this_thread::get_id());
    if (!logPending.load()) return;

    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        taken.swap(logQueue);
        logPending.store(false);
    }
    for (const std::string& line : taken) forward(line.c_str());
}

void setHostLogCallback(HostLogCallback callback) { hostLogCallback.store(callback); }

}  // namespace fx
