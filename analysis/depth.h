// Depth analysis: the room's estimated depth as a 224 x 224 map, 1 = near.
//
// The render thread reduces the input to 224 x 224 on the GPU, reads it back
// through a pixel pack buffer whose fence it polls with a zero timeout, and
// hands the bytes to a worker thread that runs the depth network. Only one
// frame is in the pipeline at a time; frames that arrive while it is occupied
// are dropped, never queued, so the render thread never waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/readback.h"
#include "analysis/worker_support.h"
#include "gl/program.h"
#include "gl/texture.h"

namespace nn {
struct ModelDescriptor;
class Network;
}  // namespace nn

namespace fx {

constexpr int kDepthSize = 224;
constexpr int kDepthPixels = kDepthSize * kDepthSize;       // 50176
constexpr int kDepthFrameBytes = kDepthPixels * 4;          // RGBA8 read-back
constexpr double kDepthReadbackInterval = 0.125;            // seconds of frame time

// The worker's mapping from network output (larger = farther) to bytes
// (255 = near), with the range it carries from frame to frame.
struct DepthRange {
    float smoothedLow = -1.0f;   // negative: no earlier frame
    float smoothedHigh = -1.0f;
};

// Worker thread. Normalises kDepthPixels network outputs (rows top first)
// into bytes written bottom row first, as GL expects them. `scratch` holds
// kDepthPixels floats and is overwritten.
void normaliseDepth(const float* output, float* scratch, DepthRange& range, uint8_t* bytes);

// What tests put in place of the shipped network; the host cannot reach it.
struct DepthWorkerSeam {
    const nn::ModelDescriptor* model = nullptr;  // null: the embedded depth network
    std::function<void()> beforeLoad;            // on the worker, before it loads the network; may throw
    std::function<void()> insideRun;             // called on the worker after the network ran
};

class Depth {
public:
    // Runs the embedded depth network.
    Depth();
    // Runs `shipped` (null: none; a library without the depth network never
    // updates one). A plugin library names its network here, so a library
    // that offers no depth analysis links none of its weights.
    explicit Depth(const nn::ModelDescriptor* shipped);
    ~Depth();
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

    // Render thread, host context current.
    bool initGL();
    void update(uint32_t inputTexture, float maxU, float maxV, double time, uint32_t outputFramebuffer);
    void deinitGL();
    // Ends and joins the worker; a later update can start a new one.
    void stop();

    // What the look reads; render thread only.
    bool hasDepthMap() const { return hasDepth; }
    GLuint depthTextureName() const { return depthTexture.id; }

    // Set before the first update; the shipped plugin never touches it.
    DepthWorkerSeam seam;

private:
    friend struct DepthTestAccess;

    void run();
    void runGuarded();
    bool startWorker();
    bool keepWorkerRunning();
    void collectReadback();
    void startReadback(uint32_t inputTexture, float maxU, float maxV, double time, uint32_t outputFramebuffer);
    void uploadNewMap();

    const nn::ModelDescriptor* shipped = nullptr;
    GlProgram program;
    GLuint vertexArray = 0;
    RenderTarget downTarget;
    GlTexture depthTexture;
    ReadbackRing readback;  // one read-back at a time
    double lastReadbackTime = -1.0;
    bool glReady = false;
    bool hasDepth = false;
    bool objectLabels = false;  // the context offers debug labels
    std::thread thread;
    WorkerRetry workerRetry;           // render thread
    EndingLine endingLine;             // worker threads, one after another

    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;        // under mutex
    bool workerEnded = false;          // under mutex: the worker returned by itself
    bool framePending = false;         // under mutex
    bool busy = false;                 // under mutex
    std::vector<uint8_t> frameBytes;   // under mutex: RGBA8, rows bottom first
    std::vector<uint8_t> depthBytes;   // under mutex: 255 = near, rows bottom first
    uint32_t resultSerial = 0;         // under mutex
    uint32_t uploadedSerial = 0;       // render thread

    DepthRange range;                  // worker thread
};

}  // namespace fx
