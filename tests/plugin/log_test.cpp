// The diagnostic log: lines from other threads wait for the render thread's
// next flush; the queue holds at most 32; lines are cut at 2047 characters.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "base/log.h"

namespace {

// Each test starts on the flushing thread with the collector installed and nothing captured.
// TearDown removes the collector again, because the callback outlives the fixture object.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx::setHostLogCallback(log_capture::collect);
        fx::flushLog();  // this thread is the render thread from here on
        // Must follow the flush, which can deliver lines an earlier test left queued; taking them
        // here discards them.
        log_capture::take();
    }
    void TearDown() override { fx::setHostLogCallback(nullptr); }
};

// Joins before returning, so every line has been logged when the caller goes on. The lambda copies
// only the prefix pointer; the join keeps the caller's text alive for long enough.
void logFromWorker(int count, const char* prefix) {
    std::thread worker([=] {
        for (int i = 0; i < count; ++i) fx::logMessage("%s %d", prefix, i);
    });
    worker.join();
}

TEST_F(LogTest, WorkerLinesWaitForTheNextFlushAndOnlyTheFirst32Arrive) {
    // Eight more than the queue holds: "worker 0" to "worker 31" are kept, 32 to 39 are lost.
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
    // As a prefix the text would give 3002 characters with " 0" behind it, so the cut also removes
    // the number. This covers the queued path, the call above the direct one.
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
    // If these stayed queued after the flush, the "heard" lines would find no room and "heard 0"
    // could not come first.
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

}  // namespace
