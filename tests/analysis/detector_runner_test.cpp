// The detector's own thread: one detection out at a time, its result taken
// once, a failing network reported as not run, and an end that waits for
// the detection out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "analysis/detector_runner.h"
#include "base/harness_contract.h"
#include "host/threads.h"

namespace fx {
namespace {

DetectorRunner::Job jobAt(double time, uint8_t value = 7) {
    DetectorRunner::Job job;
    job.pixels.assign(16, value);
    job.time = time;
    job.aspect = 1.5f;
    return job;
}

// A detection per pixel value: one person whose score is the first byte.
bool fakeDetect(const DetectorRunner::Job& job, std::vector<PersonDetection>& found) {
    PersonDetection d;
    d.score = static_cast<float>(job.pixels.front()) / 255.0f;
    found = {d};
    return true;
}

TEST(DetectorRunner, RunsOneDetectionAtATimeOnItsOwnThread) {
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);  // the first detection waits here until released
    std::atomic<bool> onOtherThread{false};
    std::string threadName;
    const std::thread::id caller = std::this_thread::get_id();
    DetectorRunner runner([&](const DetectorRunner::Job& job, std::vector<PersonDetection>& found) {
        onOtherThread = std::this_thread::get_id() != caller;
        threadName = host::threadName(static_cast<int>(syscall(SYS_gettid)));
        std::lock_guard<std::mutex> wait(gate);
        return fakeDetect(job, found);
    });
    DetectorRunner::Job first = jobAt(1.0, 51);
    ASSERT_TRUE(runner.start(first));
    EXPECT_TRUE(first.pixels.empty()) << "the job's pixels were taken";
    EXPECT_TRUE(runner.out());
    EXPECT_EQ(runner.outTime(), 1.0);
    DetectorRunner::Job second = jobAt(1.1);
    EXPECT_FALSE(runner.start(second)) << "refused while one is out";
    EXPECT_EQ(second.pixels.size(), 16u) << "and left untouched";
    held.unlock();
    DetectorRunner::Result result;
    ASSERT_TRUE(runner.take(result));  // waits for it
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.time, 1.0);
    EXPECT_EQ(result.aspect, 1.5f);
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_FLOAT_EQ(result.found.front().score, 0.2f);
    EXPECT_GE(result.seconds, 0.0);
    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(threadName, contract::kDetectorThreadName);
    EXPECT_FALSE(runner.out());
    EXPECT_FALSE(runner.take(result)) << "a result is taken once";
    ASSERT_TRUE(runner.start(second)) << "the next one starts once the last is taken";
    ASSERT_TRUE(runner.take(result));
    EXPECT_EQ(result.time, 1.1);
}

// A network that cannot run, or runs out of memory, is a detection not run:
// the worker tries again later rather than ending.
TEST(DetectorRunner, AFailingNetworkIsReportedAsNotRun) {
    int calls = 0;
    DetectorRunner runner([&](const DetectorRunner::Job&, std::vector<PersonDetection>& found) -> bool {
        found.resize(3);
        ++calls;
        if (calls == 1) return false;        // refused
        if (calls == 2) throw std::bad_alloc();
        throw std::runtime_error("anything");
    });
    for (int i = 0; i < 3; ++i) {
        DetectorRunner::Job job = jobAt(i);
        ASSERT_TRUE(runner.start(job));
        DetectorRunner::Result result;
        ASSERT_TRUE(runner.take(result));
        EXPECT_FALSE(result.ran) << i;
        EXPECT_TRUE(i == 0 || result.found.empty()) << i;
    }
}

// Ending with a detection running waits for it (its network belongs to the
// worker that ends); ending with none out is immediate.
TEST(DetectorRunner, EndsAfterTheDetectionRunning) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    {
        DetectorRunner runner([&](const DetectorRunner::Job& job, std::vector<PersonDetection>& found) {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return fakeDetect(job, found);
        });
        DetectorRunner::Job job = jobAt(0.0);
        ASSERT_TRUE(runner.start(job));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(started);
    }
    EXPECT_TRUE(finished);
    DetectorRunner idle(fakeDetect);  // never started a thread
}

}  // namespace
}  // namespace fx
