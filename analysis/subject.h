// The subject (person) analysis: a person mask for the effect's uMask and
// the performer's geometry for its uniforms.
//
// Split across two threads. The render thread reduces each analysed frame on
// the GPU, reads it back through a ring of three pixel pack buffers whose
// fences it polls with a zero timeout, and hands the bytes over; a worker
// thread runs the person network (and on request the face detector), filters
// the mask over time, measures the person and publishes. They meet only in
// the members marked "under mutex"; frames that arrive while the worker is
// occupied are dropped, never queued, so the render thread never waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/detector_runner.h"
#include "analysis/motion.h"
#include "analysis/readback.h"
#include "analysis/people.h"
#include "analysis/people_tracks.h"
#include "analysis/subject_geometry.h"
#include "analysis/subject_regions.h"
#include "analysis/worker_support.h"
#include "base/harness_contract.h"
#include "gl/program.h"
#include "gl/texture.h"

namespace nn {
struct ModelDescriptor;
}

namespace fx {

// The Person parameter's options.
using PersonMode = contract::PersonMode;

constexpr int kReadbackRing = 3;
constexpr int kAnalysisWidth = kGridColumns;
constexpr int kMaskSideLimit = 1280;
// Largest read-back: a 256 x 256 analysis image and a 128 x 128 face crop,
// or the detector's image (at most 448 x 256 or 256 x 448, no face crop).
constexpr int kDetectorImagePixels = 448 * 256;
// Then the performer's motion since the shown mask's frame, RGBA floats a
// cell of the motion field.
constexpr int kMotionReadbackBytes = kMotionSide * kMotionSide * 16;
constexpr int kReadbackBytes = (kDetectorImagePixels > kGridColumns * kSquareGridRows + 128 * 128
                                    ? kDetectorImagePixels
                                    : kGridColumns * kSquareGridRows + 128 * 128) * 4 + kMotionReadbackBytes;
constexpr double kSubmitInterval = 1.0 / 30.0;
// A host's frame times jitter about its frame period: at 60 fps two frames
// are a thirtieth of a second apart give or take a fraction of a
// millisecond, so an analysis due at exactly that interval came after two
// frames or after three, and the shown mask was a frame older every other
// time. It is due this much sooner: still every two frames at 60 fps, every
// frame at 30, every three at 90, every four at 120.
constexpr double kSubmitSlack = 0.004;


// Full-resolution mask size: the frame's aspect, the longer side at most
// 1280 pixels, never larger than the frame.
void personMaskSize(int32_t width, int32_t height, int32_t& maskWidth, int32_t& maskHeight);
// 144 rows (the wide network) for frames at least 1.3 times wider than tall.
int32_t analysisHeightFor(int32_t width, int32_t height);

// What tests put in place of the shipped behaviour; the host cannot reach it.
struct SubjectWorkerSeam {
    std::function<void()> insideRun;    // on the worker, after the person network ran; may throw
    std::function<void()> beforeState;  // on the worker, before it builds its state; may throw
    std::function<void()> beforeDetection;  // on the detector's thread, before its network runs; may block
};

class Subject {
public:
    explicit Subject(const PersonNetworks& networks = embeddedPersonNetworks());
    ~Subject();
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // Render thread, host context current.
    bool initGL();
    void update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                float edgeSoft, bool wantFace, double now, double deltaTime, uint32_t outputFramebuffer);
    void deinitGL();
    void stop();

    // After update: the mask the effect samples, and what it is told.
    GLuint maskTexture() const { return maskTarget.texture.id != 0 ? maskTarget.texture.id : fullMask.id; }
    const SubjectGeometry& shownGeometry() const { return geometry.shown; }
    // The performers the detector follows, with their 17 keypoints each, as
    // of the last result taken over (frame fractions, y down).
    const std::vector<PerformerTrack>& performers() const { return shownPerformers; }

    SubjectWorkerSeam seam;

private:
    friend struct SubjectTestAccess;

    struct WorkerState;

    bool startWorker();
    void keepWorkerRunning();
    void run();
    // What a read-back carries of the motion field after its picture (and
    // face crop): its size and the time it was measured from.
    struct MotionCells {
        int32_t columns = 0;
        int32_t rows = 0;
        double fromTime = -1.0;
        int32_t fieldColumns = 0;  // the motion field the cells were made from
        int32_t fieldRows = 0;
        size_t bytes() const { return static_cast<size_t>(columns) * rows * 16; }
    };
    // One analysis request's read-back, from its submission to the worker:
    // the picture it reduced (width x height RGBA rows, bottom first), the
    // face crop after it when it has one, then the motion field.
    struct RequestReadback {
        int32_t width = 0;
        int32_t height = 0;
        bool hasFace = false;
        PictureRegion faceRoi;
        AnalysisRequest request;  // the region it reduced
        MotionCells motion;
        size_t faceOffset() const { return static_cast<size_t>(width) * height * 4; }
        size_t motionOffset() const;
        size_t bytes() const { return motionOffset() + motion.bytes(); }
    };

    void analyseFrame(WorkerState& state, std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                      bool hasFace, const PictureRegion& crop, const AnalysisRequest& request, float aspect,
                      const PictureMotion& measured);
    static void takeMotion(const std::vector<uint8_t>& pixels, size_t offset, const MotionCells& cells,
                           PictureMotion& motion);
    // A detection read-back (after analyseFrame made the planners fit the
    // picture): handed to the detector's own thread.
    void detectPeople(WorkerState& state, std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                      const AnalysisRequest& request, float aspect);
    // The detector's network over one read-back; on the detector's thread.
    bool runDetection(WorkerState& state, const DetectorRunner::Job& job, std::vector<PersonDetection>& found);
    // The detection out, taken in once the frame at `time` is kTakeAfter
    // past its own (or at once, with `now`): the tracks and the plans that
    // follow from them.
    void takeDetection(WorkerState& state, double time, bool now);
    void collectReadbacks();
    bool submitFrame(int buffer, uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height,
                     bool crop, bool measured, uint32_t outputFramebuffer, double now);
    // The read-back of the analysed frame's motion, when this frame has one.
    void readBackMotion(RequestReadback& into, int32_t width, int32_t height);
    bool takeOverResult();
    // The motion the mask is moved by this frame (estimated here when the
    // network mask is shown), or none.
    GLuint maskMotion(bool refine, uint32_t inputTexture, float maxU, float maxV, uint32_t outputFramebuffer);
    void drawMask(bool refine, uint32_t inputTexture, float maxU, float maxV, float edgeSoft,
                  int32_t maskWidth, int32_t maskHeight, uint32_t outputFramebuffer, GLuint motionTexture);

    const PersonNetworks networks;

    // GPU side, render thread.
    GlProgram downProgram;
    GlProgram refineProgram;
    GlProgram alphaProgram;
    GLuint vertexArray = 0;
    RenderTarget analysisTarget;
    RenderTarget detectTarget;
    RenderTarget faceTarget;
    RenderTarget maskTarget;
    GlTexture networkMask;
    MotionField motion;  // from the frame networkMask is of to the frame drawn
    GlTexture fullMask;
    ReadbackRing readbacks;
    RequestReadback readbackOf[kReadbackRing];  // what each slot's read-back is of
    double lastSubmitTime = -1.0;
    bool glReady = false;
    bool objectLabels = false;  // the context offers debug labels
    bool maskLabelled = false;  // the mask target carries contract::kPersonMaskLabel
    bool maskSettled = false;   // a settled result has been taken over since initGL
    PictureRegion maskRegion{0.0f, 0.0f, 1.0f, 1.0f};  // the part of the picture networkMask covers
    int32_t analysisWidth = kAnalysisWidth;
    int32_t analysisHeight = kWideGridRows;

    std::thread worker;
    WorkerRetry workerRetry;  // render thread
    EndingLine endingLine;    // worker threads, one after another
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;          // under mutex
    bool workerEnded = false;            // under mutex: the worker returned by itself
    bool framePending = false;           // under mutex
    bool busy = false;                   // under mutex
    std::vector<uint8_t> pendingPixels;  // under mutex: RGBA rows bottom-up, then the face crop
    RequestReadback pending;             // under mutex: what pendingPixels is of
    std::vector<uint8_t> resultMask;     // under mutex: bytes 0..255, rows bottom-up
    int32_t resultWidth = 0;             // under mutex
    int32_t resultHeight = 0;            // under mutex
    PictureRegion resultRegion{0.0f, 0.0f, 1.0f, 1.0f};  // under mutex: the picture the mask covers
    double resultTime = -1.0;            // under mutex: when the frame the mask is of was presented
    float resultVelocity[2] = {0.0f, 0.0f};  // under mutex: the lead's, picture fractions a second
    bool resultSettled = false;          // under mutex
    AnalysisRequest nextRequest;         // under mutex: what the next analysis frame reduces
    SubjectGeometry latest;              // under mutex
    std::vector<PerformerTrack> resultPerformers;  // under mutex: the tracks as of the last result
    PictureRegion faceRoi{0.35f, 0.55f, 0.3f, 0.3f};  // under mutex
    uint64_t resultSerial = 0;           // under mutex
    uint64_t takenSerial = 0;            // under mutex
    float frameAspect = 16.0f / 9.0f;    // under mutex

    ShownGeometry geometry;  // render thread: `shown`, `target`, `hasShown`
    std::vector<PerformerTrack> shownPerformers;  // render thread
};

}  // namespace fx
