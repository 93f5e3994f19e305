// The multi-person detector beside the segmentation.
//
// A detection costs the person worker as much as a dozen zooms. Run on the
// worker itself, it left the mask without a new result for that long twice
// a second (four times with several performers), and a moving performer's
// mask had to be carried that far by motion alone. Here the detector's
// network runs on a thread of its own while the worker goes on with the
// zooms. The worker takes the result in at a fixed time after the frame it
// is of (kTakeAfter, on the plugin's clock, waiting for it if it is late),
// so where the detection lands in the sequence of analyses depends on the
// frames' times, not on how the two threads were scheduled: a render that
// presents each frame until its analysis arrives comes out the same every
// time.
//
// One detection at a time. The worker owns the runner; the runner's thread
// starts with the first detection and ends with the runner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/people.h"

namespace fx {

class DetectorRunner {
public:
    // The worker takes a detection's result in this long after its frame.
    static constexpr double kTakeAfter = 0.2;

    struct Job {
        std::vector<uint8_t> pixels;  // the detector's read-back
        DetectorShape shape;
        double time = 0.0;    // of the frame
        float aspect = 1.0f;  // the picture's, when it was read back
    };
    struct Result {
        std::vector<PersonDetection> found;
        double time = 0.0;
        float aspect = 1.0f;
        double seconds = 0.0;  // the detection's cost, wall clock
        bool ran = false;      // false: its network is refused, or the run failed
    };
    // Runs one job; false when the network could not run. Called on the
    // runner's thread, or on the caller's when no thread can be started.
    using Work = std::function<bool(const Job& job, std::vector<PersonDetection>& found)>;

    explicit DetectorRunner(Work work) : work_(std::move(work)) {}
    ~DetectorRunner();
    DetectorRunner(const DetectorRunner&) = delete;
    DetectorRunner& operator=(const DetectorRunner&) = delete;

    // Starts `job` (its pixels are taken); on a thread of its own when one
    // is there or can be started, else at once on this one, the result
    // ready when this returns. False, with the job untouched, while
    // another detection is out.
    bool start(Job& job);
    // A detection started and not yet taken.
    bool out() const { return out_; }
    // Whether detections run on a thread of their own (one has started).
    bool onThread() const { return thread_.joinable(); }
    // When the detection out was of; meaningful while out().
    double outTime() const { return outTime_; }
    // The result of the detection out, waiting for it to finish; false when
    // none is out.
    bool take(Result& result);

private:
    void run();
    Result execute(Job& job) const;

    Work work_;
    bool out_ = false;  // worker-side: started, not yet taken
    double outTime_ = 0.0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
    bool hasJob_ = false;
    bool hasResult_ = false;
    Job job_;
    Result result_;
    std::thread thread_;
    bool threadFailed_ = false;  // no thread could be started: jobs run on the caller's
};

}  // namespace fx
