// The subject worker and its render-thread side: the hand-off, the network's
// mask in the published bytes, the temporal filter across frames, the Auto
// decision, exceptions, stopping mid-frame, the face path, submission timing,
// the Person modes and the refine pass, against a headless GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/worker_seam.h"
#include "base/log.h"
#include "gl/gl_state.h"
#include "host/host.h"
#include "nn/models.h"
#include "nn/network.h"
#include "subject_test_access.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/render_thread_memory.h"
#include "tests/support/log_capture.h"

namespace {

using fx::PersonMode;
using fx::Subject;
using Access = fx::SubjectTestAccess;

// Drives fx::Subject from both ends and compares what it publishes with values worked out here.
// The SubjectWorker tests skip GL: they hand byte frames straight to the worker thread, wait until
// it is idle and read the result under its mutex. The fixture tests call update with a made-up
// clock, so a read-back has to be submitted by one call and collected by a later one before the
// worker sees it. Hooks in the subject's seam make a frame throw or hold it on a Latch, which
// turns races between the two threads into fixed orders.
const std::string kSharedDir = QORFX_SHARED_DIR;

// Opaque grey analysis frame, rows bottom-up like a read-back; the first
// `transparent` pixels get alpha 100.
std::vector<uint8_t> greyFrame(int width, int height, int transparent = 0) {
    // Each byte starts at 128, alpha included; the loop below then overwrites the alpha of each
    // pixel.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 128);
    for (int i = 0; i < width * height; ++i) pixels[static_cast<size_t>(i) * 4 + 3] = i < transparent ? 100 : 255;
    return pixels;
}

// A photo reduced to an analysis frame by nearest sampling, rows bottom-up.
bool photoFrame(const std::string& file, int width, int height, int shiftX, std::vector<uint8_t>& pixels) {
    host::Image photo;
    std::string error;
    if (!host::loadImage(kSharedDir + "/testdata/people/" + file, photo, error)) return false;
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        // Turns the rows over while scaling: with 1080 photo rows and 144 frame rows, y = 0 reads
        // row 143 * 1080 / 144 = 1072 and y = 143 reads row 0.
        const int sy = std::min(photo.height - 1, (height - 1 - y) * photo.height / height);
        for (int x = 0; x < width; ++x) {
            // The shift is counted in frame pixels. For a photo 1920 wide and a frame 256 wide, a
            // shift of 6 makes x = 0 read column 45, while x = 250 and beyond would read column
            // 1920 or more and are held at 1919.
            const int sx = std::clamp((x + shiftX) * photo.width / width, 0, photo.width - 1);
            std::copy_n(&photo.rgba[(static_cast<size_t>(sy) * photo.width + sx) * 4], 4,
                        &pixels[(static_cast<size_t>(y) * width + x) * 4]);
        }
    }
    return true;
}

// The person network run here on the same bytes: values top row first.
std::vector<float> networkMask(const std::vector<uint8_t>& pixels, int width, int height) {
    nn::Network network;
    // The height alone picks the model, so a frame must be 256x144 or 256x256 to fit the network
    // loaded here.
    network.load(height == 144 ? nn::kModelPersonWide : nn::kModelPersonSquare);
    float* input = network.tensorData(network.inputIndex());
    // The frame's rows run bottom-up and the network wants the top row first, hence height - 1 -
    // r. Alpha is left out, and the factor is 1/255, which brings the bytes into 0..1.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                input[(static_cast<size_t>(r) * width + x) * 3 + c] =
                    static_cast<float>(pixels[(static_cast<size_t>(height - 1 - r) * width + x) * 4 + c]) * 0.003921569f;
    network.run();
    const float* out = network.tensorData(network.outputIndex());
    // Copied out because the tensor memory belongs to the local network and is gone on return.
    return std::vector<float>(out, out + static_cast<size_t>(width) * height);
}

// Converts network values to the published form: clamped to 0..1, rounded to the nearest byte and
// turned over to bottom-up rows. A value of 0.5 gives 127.5 and so byte 128; truncating instead
// would give 127 and fail the exact comparison.
std::vector<uint8_t> expectedBytes(const std::vector<float>& values, int width, int height) {
    std::vector<uint8_t> bytes(values.size());
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            bytes[static_cast<size_t>(height - 1 - r) * width + x] = static_cast<uint8_t>(
                std::lround(255.0 * std::clamp(values[static_cast<size_t>(r) * width + x], 0.0f, 1.0f)));
    return bytes;
}

size_t countDifferent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Differing sizes count as a difference even where the common part agrees. The larger size is
    // returned, which cannot be 0 here, so a check for 0 still fails.
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t different = 0;
    for (size_t i = 0; i < a.size(); ++i) different += a[i] != b[i];
    return different;
}

// Holds the worker inside a frame until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> entered{0};

    void wait() {
        // Counted before blocking, so a test that sees entered at 1 knows the worker has got this
        // far, whether or not it is asleep yet.
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a release that came before the wait as well as spurious wake-ups.
        // Nothing sets open back to false, so later frames pass straight through.
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// Runs the same network in the test and expects the worker's bytes to match exactly, over three
// frames given to one worker in order. The order matters: the second frame needs the first as
// history, and the third has to find a history of another size.
TEST(SubjectWorker, PublishesTheNetworksMaskBottomUpAndFiltersOnlyFramesOfTheSameSize) {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    std::vector<uint8_t> square;
    if (!photoFrame("p01_two_people_room_1920x1080.png", 256, 144, 0, first) ||
        !photoFrame("p01_two_people_room_1920x1080.png", 256, 144, 6, second) ||
        !photoFrame("p09_astronaut_portrait_512.png", 256, 256, 0, square))
        GTEST_SKIP() << "photos not found under " << kSharedDir;

    Subject subject;
    ASSERT_TRUE(Access::startWorker(subject));
    const std::vector<float> firstValues = networkMask(first, 256, 144);
    std::vector<float> secondValues = networkMask(second, 256, 144);
    // The second argument is the previous frame's value. The first frame had no history, so its
    // plain network output serves as that previous value.
    for (size_t i = 0; i < secondValues.size(); ++i)
        secondValues[i] = fx::filterMaskValue(secondValues[i], firstValues[i]);

    struct Step {
        const char* what;
        const std::vector<uint8_t>& pixels;
        int height;
        std::vector<float> values;
    };
    // The steps refer to the pixel vectors rather than copying them, so those must outlive the
    // loop; the expected values are held by value.
    const Step steps[] = {{"first frame: no history", first, 144, firstValues},
                          {"same size: filtered against the first", second, 144, secondValues},
                          {"size changed: unfiltered again", square, 256, networkMask(square, 256, 256)}};
    uint64_t serial = 0;
    for (const Step& step : steps) {
        Access::handOver(subject, step.pixels, 256, step.height);
        // Each frame publishes once, so the serial expected goes 1, 2, 3. Waiting here also keeps
        // the next hand-over from overwriting a frame not yet picked up.
        ASSERT_TRUE(Access::waitForIdleAfter(subject, ++serial)) << step.what;
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint8_t> bytes = Access::resultMask(subject, width, height);
        EXPECT_EQ(width, 256);
        EXPECT_EQ(height, step.height);
        EXPECT_EQ(countDifferent(bytes, expectedBytes(step.values, 256, step.height)), 0u) << step.what;
    }
    EXPECT_TRUE(Access::latest(subject).hasPerson);
}

// A picture that changed where nothing moved changed by noise: its unsure
// values follow more slowly. The same picture again, one whose motion was
// not measured from the history's own frame, or one the render thread found
// to be of another scene (a cut: its motion of none means nothing), filters
// as before.
TEST(SubjectWorker, APictureMeasuredStillButChangedIsFilteredAsNoise) {
    std::vector<uint8_t> clean;
    if (!photoFrame("p01_two_people_room_1920x1080.png", 256, 144, 0, clean))
        GTEST_SKIP() << "photos not found under " << kSharedDir;
    std::vector<uint8_t> grainy = clean;
    for (size_t i = 0; i < grainy.size(); ++i)
        if (i % 4 != 3) grainy[i] = static_cast<uint8_t>(std::clamp(int(grainy[i]) + int(i * 7919 % 17) - 8, 0, 255));
    const std::vector<float> cleanValues = networkMask(clean, 256, 144);
    const std::vector<float> grainyValues = networkMask(grainy, 256, 144);
    auto filtered = [](const std::vector<float>& values, const std::vector<float>& previous, bool noise) {
        std::vector<float> out(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            out[i] = noise ? fx::filterNoisyMaskValue(values[i], previous[i]) : fx::filterMaskValue(values[i], previous[i]);
        return out;
    };
    enum class Motion { None, Still, StillFromElsewhere, OtherScene };
    struct Step {
        const char* what;
        const std::vector<uint8_t>& pixels;
        const std::vector<float>& values;
        Motion motion;
        bool noise;
    };
    const Step steps[] = {
        {"first frame", clean, cleanValues, Motion::None, false},
        {"grain, measured still: noise", grainy, grainyValues, Motion::Still, true},
        {"the same grainy picture again", grainy, grainyValues, Motion::Still, false},
        {"clean again, motion not measured", clean, cleanValues, Motion::None, false},
        {"grain, still from another frame", grainy, grainyValues, Motion::StillFromElsewhere, false},
        {"clean, measured still but another scene", clean, cleanValues, Motion::OtherScene, false},
    };

    Subject subject;
    ASSERT_TRUE(Access::startWorker(subject));
    std::vector<float> shown;
    uint64_t serial = 0;
    double previous = 0.0;
    for (const Step& step : steps) {
        std::vector<uint8_t> bytes = step.pixels;
        fx::AnalysisRequest request;
        request.time = previous + 0.125;
        if (step.motion == Motion::None) {
            Access::handOver(subject, bytes, 256, 144, false, {}, request);
        } else {
            const double from = step.motion == Motion::StillFromElsewhere ? previous - 0.125 : previous;
            const auto cells =
                Access::appendMotion(bytes, from, 0.0f, 0.0f, step.motion == Motion::OtherScene ? 0.0f : 1.0f);
            Access::handOver(subject, bytes, 256, 144, false, {}, request, cells);
        }
        previous = request.time;
        ASSERT_TRUE(Access::waitForIdleAfter(subject, ++serial)) << step.what;
        shown = shown.empty() ? step.values : filtered(step.values, shown, step.noise);
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_EQ(countDifferent(Access::resultMask(subject, width, height), expectedBytes(shown, 256, 144)), 0u)
            << step.what;
    }
}

// Places the limit between two neighbouring counts for each frame size. 256x144 is 36864 pixels
// and a two-hundredth of that is 184.32, so 184 is too few and 185 is enough; 256x256 gives
// 327.68, so 327 and 328. The last case is opaque again and shows that the decision does not stick
// once made.
TEST(SubjectWorker, InputAlphaNeedsMoreThanOnePixelInTwoHundredTransparent) {
    struct Case {
        int height, transparent;
        bool hasAlpha;
    };
    Subject subject;
    ASSERT_TRUE(Access::startWorker(subject));
    uint64_t serial = 0;
    for (const Case c : {Case{144, 184, false}, Case{144, 185, true}, Case{256, 327, false}, Case{256, 328, true},
                         Case{144, 0, false}}) {
        Access::handOver(subject, greyFrame(256, c.height, c.transparent), 256, c.height);
        ASSERT_TRUE(Access::waitForIdleAfter(subject, ++serial));
        EXPECT_EQ(Access::latest(subject).inputHasAlpha, c.hasAlpha) << "256x" << c.height << ", " << c.transparent;
    }
}

TEST(SubjectWorker, AFrameThatThrowsIsSkippedWithOneMessagePerProcess) {
    fx::setHostLogCallback(log_capture::collect);
    fx::flushLog();
    log_capture::take();

    Subject subject;
    std::atomic<int> throwsLeft{2};
    subject.seam.insideRun = [&] {
        // fetch_sub returns the value before the subtraction, so the runs see 2, 1, 0: two of them
        // throw and the third goes through.
        if (throwsLeft.fetch_sub(1) > 0) throw std::bad_alloc();
    };
    Subject other;  // a second instance: the message is once per process, not per worker
    other.seam.insideRun = [] { throw std::length_error("runtime"); };
    ASSERT_TRUE(Access::startWorker(subject));
    ASSERT_TRUE(Access::startWorker(other));
    for (int frame = 0; frame < 2; ++frame) {
        Access::handOver(subject, greyFrame(256, 144), 256, 144);
        Access::handOver(other, greyFrame(256, 144), 256, 144);
        // Serial 0, since a frame that throws never raises the serial and waiting for 1 would run
        // into the time limit.
        ASSERT_TRUE(Access::waitForIdleAfter(subject, 0));
        ASSERT_TRUE(Access::waitForIdleAfter(other, 0));
    }
    EXPECT_EQ(Access::resultSerial(subject), 0u) << "a skipped frame publishes nothing";
    Access::handOver(subject, greyFrame(256, 144), 256, 144);
    EXPECT_TRUE(Access::waitForIdleAfter(subject, 1)) << "the worker goes on with the next frame";

    // The flush comes before the take so that messages still queued are counted too.
    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    // Four frames were thrown away, two in each worker, yet one line is expected.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "analysis frame skipped (exception)"), 1) << lines.size();
    fx::setHostLogCallback(nullptr);
}

// The person network's tensors cannot be allocated (the arena would need
// 2^62 floats): every frame's load throws, each frame is skipped, the log
// says so once, and once memory is there again the worker goes on.
TEST(SubjectWorker, ANetworkThatCannotBeAllocatedSkipsFramesAndTheWorkerRecovers) {
    fx::setHostLogCallback(log_capture::collect);
    fx::flushLog();
    log_capture::take();

    // Tensor 0 has the shape of a 256x144 colour frame. Tensor 1 asks for 2^30 * 2^30 * 4
    // elements, which no allocation can satisfy.
    const nn::TensorShape tensors[2] = {{1, 144, 256, 3}, {1, 1 << 30, 1 << 30, 4}};
    const nn::ModelDescriptor tooLarge = {tensors, 2, nullptr, 0, nullptr, 0, 0, 1, -1, 1};
    fx::setStandInNetworkForTesting(nn::kModelPersonWide, &tooLarge);
    Subject subject;
    ASSERT_TRUE(Access::startWorker(subject));
    for (int frame = 0; frame < 3; ++frame) {
        Access::handOver(subject, greyFrame(256, 144), 256, 144);
        ASSERT_TRUE(Access::waitForIdleAfter(subject, 0));
    }
    EXPECT_EQ(Access::resultSerial(subject), 0u);

    fx::setStandInNetworkForTesting(nn::kModelPersonWide, nullptr);
    Access::handOver(subject, greyFrame(256, 144), 256, 144);
    EXPECT_TRUE(Access::waitForIdleAfter(subject, 1)) << "the next frame loads the network and publishes";

    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "analysis frame skipped (exception)"), 1) << lines.size();
    fx::setHostLogCallback(nullptr);
}

// Checks stop against a frame that is certainly in progress: the latch holds the worker inside the
// network while a second thread calls stop. The test thread cannot make that call itself, because
// it would block and never reach the release.
TEST(SubjectWorker, StopWaitsForTheFrameInProgressAndLeavesTheFlagsClear) {
    Subject subject;
    Latch latch;
    subject.seam.insideRun = [&] { latch.wait(); };
    ASSERT_TRUE(Access::startWorker(subject));
    Access::handOver(subject, greyFrame(256, 144), 256, 144);
    ASSERT_TRUE(Access::waitUntilBusy(subject));

    std::future<void> stopped = std::async(std::launch::async, [&] { subject.stop(); });
    // A timeout is the wanted outcome. The 50 ms give a stop that does not wait enough time to
    // return and be noticed.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "stop returned while the frame was still being analysed";
    latch.release();
    stopped.get();
    EXPECT_EQ(Access::resultSerial(subject), 1u) << "the frame in progress is published before the thread ends";
    // A stop request or a pending frame left behind would be the first thing a worker started
    // later finds.
    const Access::Flags flags = Access::flags(subject);
    EXPECT_FALSE(flags.stopRequested);
    EXPECT_FALSE(flags.framePending);
    EXPECT_FALSE(flags.busy);
    EXPECT_FALSE(Access::workerRunning(subject));
}

// ---- Render-thread side, through GL ----------------------------------------

class SubjectGpuTest : public testsupport::GlTest {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(subject.initGL());
        ASSERT_TRUE(output.ensure(kWidth, kHeight, GL_RGBA8, Filter::Nearest, Wrap::Clamp));
    }
    void TearDown() override {
        subject.deinitGL();
        input.release();
        output.release();
        resetGlState();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Premultiplied RGBA texture of an image whose rows run top first.
    void upload(const host::Image& image) {
        host::Image flipped = image;
        host::premultiply(flipped);
        std::vector<uint8_t> rows(flipped.rgba.size());
        const size_t stride = static_cast<size_t>(image.width) * 4;
        for (int y = 0; y < image.height; ++y)
            std::copy_n(&flipped.rgba[static_cast<size_t>(image.height - 1 - y) * stride], stride, &rows[y * stride]);
        input.release();
        ASSERT_TRUE(input.create(image.width, image.height, GL_RGBA8, Filter::Linear, Wrap::Clamp, rows.data()));
    }
    void frame(PersonMode mode, double now, bool wantFace = false, float edgeSoft = 0.25f, int width = kWidth,
               int height = kHeight) {
        subject.update(input.id, 1.0f, 1.0f, width, height, mode, edgeSoft, wantFace, now, 1.0 / 30,
                       output.framebuffer);
    }
    // Presents frames 1/30 s apart until a result has been taken over.
    bool runUntilShown(PersonMode mode, double& now, bool wantFace = false, int width = kWidth,
                       int height = kHeight) {
        for (int i = 0; i < 600; ++i) {
            frame(mode, now += 1.0 / 30, wantFace, 0.25f, width, height);
            if (Access::geometry(subject).hasShown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    host::Image mask() {
        host::Image picture;
        std::string error;
        EXPECT_TRUE(host::readGreyTexture(subject.maskTexture(), picture, error)) << error;
        return picture;
    }

    Subject subject;
    GlTexture input;
    RenderTarget output;
};

TEST_F(SubjectGpuTest, SubmitsAtMostEveryThirtiethOfASecondAndOnlyWhenIdle) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    frame(PersonMode::AiPerson, 10.0);
    EXPECT_EQ(Access::lastSubmitTime(subject), 10.0) << "the first update submits at once";
    EXPECT_TRUE(Access::fenceInFlight(subject, 0));
    glFinish();  // the test, not the plugin, waits for the GPU here
    frame(PersonMode::AiPerson, 10.02);
    EXPECT_EQ(Access::lastSubmitTime(subject), 10.0) << "0.02 s later is too soon";
    EXPECT_FALSE(Access::fenceInFlight(subject, 0)) << "the finished read-back was collected";
    ASSERT_TRUE(Access::waitForIdleAfter(subject, 1));
    frame(PersonMode::AiPerson, 10.04);
    EXPECT_EQ(Access::lastSubmitTime(subject), 10.04) << "0.04 s later with an idle worker submits";
    glFinish();
    frame(PersonMode::AiPerson, 10.05);
    // The second analysis is the first detection of performers, which
    // publishes no mask: wait for the worker to be idle again.
    ASSERT_TRUE(Access::waitForIdleAfter(subject, 1));
    // Two frames of a 60 fps host, their times a little off the period: due.
    frame(PersonMode::AiPerson, 10.068);
    EXPECT_EQ(Access::lastSubmitTime(subject), 10.04) << "0.028 s later is too soon";
    frame(PersonMode::AiPerson, 10.0732);
    EXPECT_EQ(Access::lastSubmitTime(subject), 10.0732) << "a hair under a thirtieth of a second later submits";
    glFinish();
    frame(PersonMode::AiPerson, 10.08);
    ASSERT_TRUE(Access::waitForIdleAfter(subject, 1));
    frame(PersonMode::AiPerson, 3.0);
    EXPECT_EQ(Access::lastSubmitTime(subject), 3.0) << "time that went backwards submits";
}

TEST_F(SubjectGpuTest, OfTwoReadBacksFinishedTogetherTheLowerBufferIsHandedOver) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    // The two read-backs get different heights so that the published size tells which one the
    // worker received.
    Access::setAnalysisHeight(subject, 144);
    ASSERT_TRUE(Access::submit(subject, 0, input.id, output.framebuffer, 1.0));
    Access::setAnalysisHeight(subject, 256);
    ASSERT_TRUE(Access::submit(subject, 1, input.id, output.framebuffer, 1.1));
    glFinish();
    // Started before collecting, so a worker is there to take the frame that collect hands over.
    ASSERT_TRUE(Access::startWorker(subject));
    Access::collect(subject);
    EXPECT_FALSE(Access::fenceInFlight(subject, 0));
    EXPECT_FALSE(Access::fenceInFlight(subject, 1)) << "the dropped read-back frees its buffer too";
    ASSERT_TRUE(Access::waitForIdleAfter(subject, 1));
    int32_t width = 0;
    int32_t height = 0;
    Access::resultMask(subject, width, height);
    EXPECT_EQ(height, 144) << "buffer 0 held the 256x144 frame";
    // A second frame that had been queued would need time to be analysed; the pause lets it show
    // up as serial 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Access::resultSerial(subject), 1u) << "the second read-back was dropped, not queued";
}

// Memory running out on the render thread where a frame needs it: the
// analysis does without that frame or that thread for now, the frame call
// returns normally, nothing is left mapped or bound for the host, and the
// analysis comes back once memory does.
TEST_F(SubjectGpuTest, OutOfMemoryOnTheRenderThreadCostsFramesAndNothingElse) {
    const testsupport::RenderThreadAllocation cases[] = {
        // The hand-over bytes of a read-back, allocated while its buffer would be mapped.
        {"the read-back's hand-over bytes", 256 * 144 * 4, nullptr},
        // The first allocation of the frame: the worker thread's own state.
        {"the worker thread", 0, "cannot start analysis thread"},
    };
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    for (const testsupport::RenderThreadAllocation& c : cases) {
        subject.deinitGL();
        ASSERT_TRUE(subject.initGL());
        double now = 1.0;
        testsupport::expectOnlyFramesLost(
            c, 600,
            [&] {
                frame(PersonMode::AiPerson, now += 1.0 / 30);
                glFinish();
            },
            [&] {
                std::vector<GLuint> buffers;
                for (int b = 0; b < fx::kReadbackRing; ++b) buffers.push_back(Access::readbackBuffer(subject, b));
                return buffers;
            },
            [&] { return runUntilShown(PersonMode::AiPerson, now); });
        fx::setHostLogCallback(nullptr);
    }
}

// A worker that cannot build its state (its memory ran out as it started)
// says so and ends; a later frame starts another, and another, which
// analyses as usual. The run of failures is logged once.
TEST_F(SubjectGpuTest, AWorkerThatDiesBuildingItsStateIsStartedAgain) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    fx::setHostLogCallback(log_capture::collect);
    fx::flushLog();
    log_capture::take();
    std::atomic<int> starts{0};
    subject.seam.beforeState = [&] {
        if (starts.fetch_add(1) < 2) throw std::bad_alloc();
    };
    double now = 1.0;
    EXPECT_TRUE(runUntilShown(PersonMode::AiPerson, now)) << "a result from the third worker";
    EXPECT_EQ(starts.load(), 3);
    EXPECT_TRUE(Access::workerRunning(subject));
    fx::flushLog();
    EXPECT_EQ(log_capture::take(), std::vector<std::string>{"analysis thread could not build its state (exception)"});
    fx::setHostLogCallback(nullptr);
}

TEST_F(SubjectGpuTest, WholeFrameStartsNothingAndHandsOnTheWhiteMask) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    // Planted so that the check below shows the frame clearing it, not merely a value that was
    // false from the start.
    Access::geometry(subject).shown.hasPerson = true;
    frame(PersonMode::WholeFrame, 1.0);
    EXPECT_FALSE(Access::workerRunning(subject));
    EXPECT_EQ(subject.maskTexture(), Access::fullMask(subject));
    EXPECT_FALSE(subject.shownGeometry().hasPerson);
    // The value before a first submission, so nothing was sent for analysis.
    EXPECT_EQ(Access::lastSubmitTime(subject), -1.0);
}

TEST_F(SubjectGpuTest, BeforeTheFirstResultTheNetworkMaskIsEmpty) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    Latch latch;  // keeps the first result from arriving
    subject.seam.insideRun = [&] { latch.wait(); };
    frame(PersonMode::AiPerson, 1.0);
    const host::Image picture = mask();
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    for (size_t p = 0; p < picture.pixelCount(); ++p) ASSERT_EQ(picture.rgba[p * 4], 0) << "pixel " << p;
    latch.release();
}

// A cut-out: left half transparent, right half opaque.
host::Image cutOut(int width, int height) {
    host::Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 180)};
    // Alpha is 0 for x below width / 2 and 255 from there on. The grey stays 180 here and is
    // multiplied away in the transparent half only on upload.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] = x < width / 2 ? 0 : 255;
    return image;
}

void expectHalves(const host::Image& picture, const char* what) {
    // Samples every seventh row at columns 2 and width - 3, well away from the middle, where
    // scaling may blend the two halves.
    for (int y = 0; y < picture.height; y += 7) {
        EXPECT_EQ(picture.rgba[(static_cast<size_t>(y) * picture.width + 2) * 4], 0) << what << " row " << y;
        EXPECT_EQ(picture.rgba[(static_cast<size_t>(y) * picture.width + picture.width - 3) * 4], 255)
            << what << " row " << y;
    }
}

TEST_F(SubjectGpuTest, InputAlphaSubmitsNothingAndAutoFollowsACutOut) {
    upload(cutOut(64, 36));
    // No analysis is needed for this mode, so the mask can be read after a single frame.
    frame(PersonMode::InputAlpha, 1.0);
    EXPECT_EQ(Access::lastSubmitTime(subject), -1.0) << "Input Alpha analyses nothing";
    expectHalves(mask(), "Input Alpha");

    double now = 2.0;
    // Auto has to wait for a result, as the alpha decision comes from the worker. Half the picture
    // is transparent, far above the one pixel in two hundred it takes.
    ASSERT_TRUE(runUntilShown(PersonMode::Auto, now));
    frame(PersonMode::Auto, now += 1.0 / 30);
    EXPECT_TRUE(subject.shownGeometry().inputHasAlpha);
    expectHalves(mask(), "Auto with a cut-out");
}

// Feeds a uniform mask to the refine pass and compares the centre pixel with the same curve
// computed here. With Edge Soft 0 the ramp runs from 0.47 to 0.53, so byte 115 (0.451) gives 0 and
// byte 153 (0.6) gives 1. With Edge Soft 1 it runs from 0.02 to 0.98, and the same bytes give
// about 0.42 and 0.65.
TEST_F(SubjectGpuTest, EdgeSoftWidensTheThreshold) {
    struct Case {
        uint8_t maskByte;
        float edgeSoft;
    };
    GlTexture& network = Access::networkMask(subject);
    // Claims a shown result, so the mask bytes planted below stand for one without any analysis
    // having run.
    Access::geometry(subject).hasShown = true;
    for (const Case c : {Case{115, 0.0f}, Case{115, 1.0f}, Case{153, 0.0f}, Case{153, 1.0f}, Case{128, 0.5f}}) {
        std::vector<uint8_t> bytes(static_cast<size_t>(network.width) * network.height, c.maskByte);
        uploadTexturePixels(network, bytes.data());
        Access::drawRefined(subject, c.edgeSoft, 16, 16);
        const host::Image picture = mask();
        const double m = c.maskByte / 255.0;
        const double s = 0.03 + 0.45 * c.edgeSoft;
        // Position on the ramp, held to 0..1; the next step bends it into the smooth curve 3t^2 -
        // 2t^3.
        const double t = std::clamp((m - (0.5 - s)) / (2 * s), 0.0, 1.0);
        const double expected = t * t * (3 - 2 * t);
        // The tolerance is one and a half byte steps, room for rounding on the way through an
        // 8-bit target.
        EXPECT_NEAR(picture.rgba[(8 * 16 + 8) * 4] / 255.0, expected, 1.5 / 255)
            << "mask " << m << ", Edge Soft " << c.edgeSoft;
    }
}

// Were a frame call to wait for the worker, the test would hang here, since only the test itself
// opens the latch, after the 100 calls. They span about 1.7 s of the made-up clock, so time alone
// would allow many submissions; only the busy worker holds them back.
TEST_F(SubjectGpuTest, FrameCallsReturnWhileTheWorkerIsInsideTheNetwork) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    Latch latch;
    subject.seam.insideRun = [&] { latch.wait(); };
    double now = 1.0;
    frame(PersonMode::AiPerson, now);
    glFinish();
    frame(PersonMode::AiPerson, now += 1.0 / 60);  // hands the read-back over
    // Polls for at most 3000 * 10 ms = 30 s, so a worker that never gets there fails the test
    // below.
    for (int i = 0; i < 3000 && latch.entered.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(latch.entered.load(), 1) << "the worker never reached the network";
    for (int i = 0; i < 100; ++i) frame(PersonMode::AiPerson, now += 1.0 / 60);
    // These 100 calls returned while the worker sat inside its first frame.
    EXPECT_EQ(latch.entered.load(), 1);
    const Access::Flags flags = Access::flags(subject);
    EXPECT_TRUE(flags.busy);
    EXPECT_FALSE(flags.framePending) << "nothing queues up behind a busy worker";
    for (int i = 0; i < fx::kReadbackRing; ++i) EXPECT_FALSE(Access::fenceInFlight(subject, i)) << "buffer " << i;
    latch.release();
    // Also makes sure the worker has left the latch before that goes out of scope.
    ASSERT_TRUE(Access::waitForIdleAfter(subject, 1));
    EXPECT_EQ(Access::resultSerial(subject), 1u);
}

// Takes the GL objects down while a frame is held inside the network. The worker must be joined
// and its frame published, and only then may the texture names and the shown state be gone.
TEST_F(SubjectGpuTest, TeardownMidFrameFinishesThatFrameThenReleasesEverything) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    Latch latch;
    subject.seam.insideRun = [&] { latch.wait(); };
    frame(PersonMode::AiPerson, 1.0);
    glFinish();
    frame(PersonMode::AiPerson, 1.02);
    ASSERT_TRUE(Access::waitUntilBusy(subject));
    const GLuint maskName = subject.maskTexture();
    // Checked while the texture is alive, so the opposite answer after the teardown proves a
    // deletion.
    ASSERT_TRUE(glIsTexture(maskName));

    // deinitGL blocks this thread until the frame ends, so another thread has to open the latch.
    // The 30 ms give the teardown time to begin waiting first.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        latch.release();
    });
    subject.deinitGL();  // joins the worker: returns only after the frame was published
    opener.join();
    EXPECT_EQ(Access::resultSerial(subject), 1u);
    EXPECT_FALSE(glIsTexture(maskName));
    EXPECT_EQ(subject.maskTexture(), 0u);
    EXPECT_FALSE(Access::geometry(subject).hasShown);
    ASSERT_TRUE(subject.initGL());  // TearDown releases again
}

// A detection runs beside the zooms: while the detector is held, masks keep
// coming; a frame 0.2 s past the detection's own makes the worker wait for
// it (so where it lands does not depend on the threads' timing), and the
// masks come again once it is in.
TEST_F(SubjectGpuTest, MasksKeepComingWhileADetectionRuns) {
    upload(host::Image{4, 4, std::vector<uint8_t>(64, 200)});
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> detecting{false};
    subject.seam.beforeDetection = [&] {
        detecting = true;
        std::lock_guard<std::mutex> wait(gate);
    };
    auto pollFor = [](const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    auto idle = [&] {
        const Access::Flags f = Access::flags(subject);
        return !f.busy && !f.framePending;
    };
    double now = 1.0;
    for (int i = 0; i < 100 && !detecting; ++i) {
        frame(PersonMode::AiPerson, now += 1.0 / 30);
        pollFor([&] { return detecting.load(); }, 0.2);
    }
    ASSERT_TRUE(detecting) << "no detection was asked for";
    // The detection's frame is one of the last two: the next 0.1 s are within 0.2 s of it.
    const double detectedBy = now;
    const uint64_t before = Access::resultSerial(subject);
    for (int i = 0; i < 3; ++i) {
        frame(PersonMode::AiPerson, now += 1.0 / 30);
        glFinish();
        ASSERT_TRUE(pollFor(idle, 30.0));
    }
    frame(PersonMode::AiPerson, now);  // collects the last read-back
    ASSERT_TRUE(pollFor(idle, 30.0));
    EXPECT_GT(Access::resultSerial(subject), before) << "no mask while the detector ran";

    // Frames 0.2 s and more past the detection's: the worker takes it in,
    // and waits for it (a frame handed over leaves it busy).
    now = detectedBy + 0.2;
    bool waits = false;
    for (int i = 0; i < 30 && !waits; ++i) {
        frame(PersonMode::AiPerson, now += 1.0 / 30);
        glFinish();
        frame(PersonMode::AiPerson, now);  // collects and hands it over
        waits = !pollFor(idle, 0.3);
    }
    EXPECT_TRUE(waits) << "the worker went on without the detection";
    const uint64_t waiting = Access::resultSerial(subject);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Access::resultSerial(subject), waiting) << "a mask while the worker waits";
    held.unlock();
    bool more = false;
    for (int i = 0; i < 300 && !more; ++i) {
        ASSERT_TRUE(pollFor(idle, 30.0));
        frame(PersonMode::AiPerson, now += 1.0 / 30);
        glFinish();
        more = Access::resultSerial(subject) > waiting;
    }
    EXPECT_TRUE(more) << "no mask after the detection was in";
}

// The performers the detector follows come with the results: on a photo of
// five people on a red carpet, a track each, with 17 keypoints inside the
// picture and probabilities for scores, the keypoints mostly on their body.
TEST_F(SubjectGpuTest, ResultsCarryThePerformersWithTheirKeypoints) {
    host::Image photo;
    std::string error;
    if (!host::loadImage(kSharedDir + "/testdata/people/p11_five_people_red_carpet.jpg", photo, error))
        GTEST_SKIP() << error;
    upload(photo);
    // 384 / 256 is 1.5; a viewport of another shape would not match the picture that the keypoints
    // are measured in.
    const int width = 384, height = 256;  // the photo's aspect, about 3:2
    double now = 1.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Performers arrive over several results, so frames go on until five are followed. The time
    // limit ends the loop, and the check after it then reports how many there were.
    while (subject.performers().size() < 5 && std::chrono::steady_clock::now() < deadline) {
        frame(PersonMode::AiPerson, now += 1.0 / 30, false, 0.25f, width, height);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(subject.performers().size(), 5u);
    for (const fx::PerformerTrack& track : subject.performers()) {
        const fx::PersonDetection& d = track.detection;
        int onBody = 0;
        for (const fx::Keypoint& k : d.keypoints) {
            EXPECT_GE(k.score, 0.0f);
            EXPECT_LE(k.score, 1.0f);
            EXPECT_TRUE(k.x >= 0.0f && k.x <= 1.0f && k.y >= 0.0f && k.y <= 1.0f);
            // Adds 1 for a keypoint within the person's box widened by 0.02 of the picture on each
            // side. At least 14 of 17 must qualify, which leaves room for three that lie outside.
            onBody += k.x >= d.x0 - 0.02f && k.x <= d.x1 + 0.02f && k.y >= d.y0 - 0.02f && k.y <= d.y1 + 0.02f;
        }
        EXPECT_GE(onBody, 14) << "track " << track.id;
    }
}

// The face path is idle in the shipped look; switched on here, it must find
// the face in a real portrait through the whole chain: crop around the head
// estimate, network, mapping back into the picture.
struct FaceCase {
    const char* file;
    int width, height;            // viewport, the photo's aspect
    // Each eye and the mouth is an x, y pair; with y up, eyes at 0.80 lie above a mouth at 0.717.
    float eyes[2][2], mouth[2];   // picture coordinates, y up
};

class SubjectFaceTest : public SubjectGpuTest, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(SubjectFaceTest, TheFaceBoxCoversEyesAndMouthInTheUpperPartOfThePerson) {
    const FaceCase& c = GetParam();
    host::Image photo;
    std::string error;
    if (!host::loadImage(kSharedDir + "/testdata/people/" + c.file, photo, error)) GTEST_SKIP() << error;
    upload(photo);
    double now = 1.0;
    // The first result can come without a face, so this only establishes that results arrive; the
    // loop below goes on asking for the face.
    ASSERT_TRUE(runUntilShown(PersonMode::AiPerson, now, true, c.width, c.height));
    fx::SubjectGeometry latest;
    // Bounded in time rather than frames: in a sanitizer build on a busy
    // machine a frame and an analysis each take many times longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!latest.hasFace && std::chrono::steady_clock::now() < deadline) {
        frame(PersonMode::AiPerson, now += 1.0 / 30, true, 0.25f, c.width, c.height);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Read from the worker's newest record under the lock, not from the geometry being shown,
        // so a face counts as soon as it is published.
        latest = Access::latest(subject);
    }
    ASSERT_TRUE(latest.hasPerson);
    ASSERT_TRUE(latest.hasFace);
    const float* f = latest.face;
    const float* b = latest.box;
    std::printf("[ face ] %s: face (%.3f %.3f %.3f %.3f) person (%.3f %.3f %.3f %.3f)\n", c.file, f[0], f[1], f[2],
                f[3], b[0], b[1], b[2], b[3]);
    // The box is x0, y0, x1, y1 with y up, and a point on its border does not count as inside.
    auto inside = [&](const float* p) { return p[0] > f[0] && p[0] < f[2] && p[1] > f[1] && p[1] < f[3]; };
    EXPECT_TRUE(inside(c.eyes[0]) && inside(c.eyes[1])) << "eyes";
    EXPECT_TRUE(inside(c.mouth)) << "mouth";
    EXPECT_GE(f[0], b[0]);
    EXPECT_LE(f[2], b[2]);
    EXPECT_LE(f[3], b[3] + 0.02f);
    // With y up, b[3] is the top of the person. A box from 0.1 to 0.94 is 0.84 high, so the lower
    // edge of the face may not go below 0.94 - 0.28 = 0.66.
    EXPECT_GE(f[1], b[3] - (b[3] - b[1]) / 3) << "the face lies in the person's upper third";
}

// Test names may hold only letters, digits and underscores, and the file name has a dot, so the
// first three characters are used, here p09. A further portrait needs a different start to keep
// the names unique.
INSTANTIATE_TEST_SUITE_P(
    Portraits, SubjectFaceTest,
    ::testing::Values(FaceCase{"p09_astronaut_portrait_512.png", 256, 256, {{0.40f, 0.80f}, {0.475f, 0.80f}}, {0.4375f, 0.717f}}),
    [](const ::testing::TestParamInfo<FaceCase>& test) { return std::string(test.param.file).substr(0, 3); });

}  // namespace
