/*
 * Runs one detection at a time on a background thread, or on the caller's when that thread cannot
 * be started. start() moves the job in under the mutex and wakes run(), which computes with the
 * lock released, stores the result and signals take(). The caller's side alone uses out_, without
 * the lock; it stays set from start() until take(), so an accepted job is collected before another
 * is accepted.
 */
#include "analysis/detector_runner.h"

#include <chrono>

#include "base/harness_contract.h"
#include "base/thread_name.h"
#include "base/thread_priority.h"

namespace fx {

DetectorRunner::~DetectorRunner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Waits for a detection already running to finish. One handed over but not yet begun is
    // dropped, because run() tests stop_ before it takes a job.
    if (thread_.joinable()) thread_.join();
}

DetectorRunner::Result DetectorRunner::execute(Job& job) const {
    Result result;
    result.time = job.time;
    result.aspect = job.aspect;
    const auto start = std::chrono::steady_clock::now();
    try {
        result.ran = work_(job, result.found);
    } catch (...) {
        // Out of memory in the network's scratch: this detection is lost,
        // the next one is tried at the usual interval.
        result.found.clear();
        result.ran = false;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool DetectorRunner::start(Job& job) {
    if (out_) return false;
    if (!thread_.joinable() && !threadFailed_) {
        try {
            thread_ = std::thread(&DetectorRunner::run, this);
        } catch (...) {
            threadFailed_ = true;  // std::system_error: detections run on the worker, as they always could
        }
    }
    out_ = true;
    outTime_ = job.time;
    if (!thread_.joinable()) {
        // No second thread exists on this path, so result_ needs no mutex, and take() finds
        // hasResult_ set and returns without waiting.
        result_ = execute(job);
        hasResult_ = true;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        hasJob_ = true;
        hasResult_ = false;
    }
    wake_.notify_one();
    return true;
}

bool DetectorRunner::take(Result& result) {
    if (!out_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return hasResult_; });
    result = std::move(result_);
    hasResult_ = false;
    out_ = false;
    return true;
}

void DetectorRunner::run() {
    nameCurrentThread(contract::kDetectorThreadName);
    lowerCurrentThreadPriority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || hasJob_; });
        if (stop_) return;
        Job job = std::move(job_);
        hasJob_ = false;
        lock.unlock();
        Result result = execute(job);
        lock.lock();
        result_ = std::move(result);
        hasResult_ = true;
        done_.notify_all();
    }
}

}  // namespace fx
