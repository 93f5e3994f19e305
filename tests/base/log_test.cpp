// The diagnostic log: lines from other threads wait for the render thread's
// next flush; the queue holds at most 32; lines are cut at 2047 characters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "base/log.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx::setHostLogCallback(log_capture::collect);
        fx::flushLog();  // this thread is the render thread from here on
        log_capture::take();
    }
    void TearDown() override { fx::setHostLogCallback(nullptr); }
};

void logFromWorker(int count, const char* prefix) {
    std::thread worker([=] {
        for (int i = 0; i < count; ++i) fx::logMessage("%s %d", prefix, i);
    });
    worker.join();
}

TEST_F(LogTest, WorkerLinesWaitForTheNextFlushAndOnlyTheFirst32Arrive) {
    logFromWorker(40, "worker");
    EXPECT_TRUE(log_capture::take().empty()) << "a worker line reached the host outside a flush";

    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    ASSERT_EQ(lines.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "worker " + std::to_string(i));

    fx::flushLog();
    EXPECT_TRUE(log_capture::take().empty()) << "the dropped lines must not come later";
}

TEST_F(LogTest, RenderThreadLinesGoOutAtOnceOnThatThread) {
    fx::logMessage("shader '%s' (%s) failed: %s", "copy", "fs", "0:1(1): error");
    std::lock_guard<std::mutex> lock(log_capture::linesMutex);
    ASSERT_EQ(log_capture::lines.size(), 1u);
    EXPECT_EQ(log_capture::lines[0], "shader 'copy' (fs) failed: 0:1(1): error");
    EXPECT_EQ(log_capture::threads[0], std::this_thread::get_id());
}

TEST_F(LogTest, LongLinesAreCutAt2047Characters) {
    const std::string longText(3000, 'x');
    fx::logMessage("%s", longText.c_str());
    logFromWorker(1, longText.c_str());
    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(2047, 'x'));
    EXPECT_EQ(lines[1], std::string(2047, 'x'));
}

TEST_F(LogTest, WithoutACallbackLinesAreDroppedAndTheQueueStaysBounded) {
    fx::setHostLogCallback(nullptr);
    fx::logMessage("render line without callback");
    logFromWorker(100, "unheard");
    fx::flushLog();  // takes the queue out and drops it

    fx::setHostLogCallback(log_capture::collect);
    logFromWorker(100, "heard");
    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front(), "heard 0");
    EXPECT_EQ(lines.back(), "heard 31");
}

TEST_F(LogTest, ALineFromAnotherThreadIsDeliveredOnTheFlushingThread) {
    logFromWorker(1, "from worker");
    fx::flushLog();
    std::lock_guard<std::mutex> lock(log_capture::linesMutex);
    ASSERT_EQ(log_capture::lines.size(), 1u);
    EXPECT_EQ(log_capture::threads[0], std::this_thread::get_id());
}

// Hosts set the callback from their own threads, at any time: while the
// analysis threads log, the callback is replaced and removed again and
// again. Every line that arrives is whole, arrives on the flushing thread
// and reaches only a callback installed at the time; with none installed
// nothing arrives anywhere. Run under ThreadSanitizer as well.
std::atomic<int> otherCallbackLines{0};
void otherCallback(const char* line) {
    if (std::string(line).rfind("worker ", 0) == 0) otherCallbackLines.fetch_add(1);
}

TEST_F(LogTest, ACallbackReplacedOrRemovedWhileWorkersLogNeverSeesATornOrStrayLine) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&stop, w] {
            for (int i = 0; !stop.load(); ++i) fx::logMessage("worker %d line %d", w, i);
        });
    }
    std::thread hostUi([&stop] {
        const fx::HostLogCallback callbacks[] = {log_capture::collect, otherCallback, nullptr};
        // Swaps go on until some line has been heard (bounded), so a slow
        // machine cannot end the test before the workers got to log.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto heard = [] {
            std::lock_guard<std::mutex> lock(log_capture::linesMutex);
            return log_capture::lines.size() + static_cast<size_t>(otherCallbackLines.load());
        };
        for (int i = 0; i < 3000 || (heard() == 0 && std::chrono::steady_clock::now() < limit); ++i) {
            fx::setHostLogCallback(callbacks[i % 3]);
        }
        stop.store(true);
    });
    while (!stop.load()) fx::flushLog();
    hostUi.join();
    for (std::thread& worker : workers) worker.join();

    fx::setHostLogCallback(nullptr);
    fx::flushLog();
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    {
        std::lock_guard<std::mutex> lock(log_capture::linesMutex);
        lines = log_capture::lines;
        threads = log_capture::threads;
    }
    const std::regex whole("worker [01] line [0-9]+");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
        EXPECT_EQ(threads[i], std::this_thread::get_id()) << lines[i];
    }
    const size_t delivered = lines.size() + static_cast<size_t>(otherCallbackLines.load());
    EXPECT_GT(delivered, 0u) << "the workers' lines never reached any callback";

    log_capture::take();
    fx::logMessage("worker 0 line 0");
    fx::flushLog();
    EXPECT_TRUE(log_capture::take().empty()) << "a removed callback still heard a line";
}

}  // namespace
