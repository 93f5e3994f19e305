#include "analysis/depth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "base/harness_contract.h"
#include "base/log.h"
#include "base/module_pin.h"
#include "base/thread_name.h"
#include "base/thread_priority.h"
#include "analysis/worker_support.h"
#include "analysis/worker_seam.h"
#include "nn/models.h"
#include "nn/network.h"

namespace fx {
namespace {

// The 4 x 4 reduction (reduce4x4) of the whole picture, opaque: the depth
// network reads colour only.
const char* const kDepthDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
void main() {
    fragColor = vec4( reduce4x4( vUV ).rgb, 1.0 );
}
)";

// Ranks of the 2 % and 98 % points: the extremes of a depth estimate are
// its least reliable part (sky, reflections, the frame's edge).
constexpr int kLowRank = kDepthPixels * 2 / 100;    // 1003
constexpr int kHighRank = kDepthPixels * 98 / 100;  // 49172
constexpr float kSmoothing = 0.3f;
constexpr float kMinSpan = 0.3f;

}  // namespace

void normaliseDepth(const float* output, float* scratch, DepthRange& range, uint8_t* bytes) {
    std::copy(output, output + kDepthPixels, scratch);
    std::nth_element(scratch, scratch + kLowRank, scratch + kDepthPixels);
    const float b = scratch[kLowRank];
    std::nth_element(scratch, scratch + kHighRank, scratch + kDepthPixels);
    const float t = scratch[kHighRank];

    float low = 1.0f;
    float high = 4.0f;
    if (std::isfinite(b) && std::isfinite(t)) {
        low = b;
        high = std::max(b + kMinSpan, t);
    }
    // The range follows the scene slowly, so the brightness of a still room
    // does not pump when the performer walks through it.
    if (range.smoothedLow < 0.0f) {
        range.smoothedLow = low;
        range.smoothedHigh = high;
    } else {
        range.smoothedLow += kSmoothing * (low - range.smoothedLow);
        range.smoothedHigh += kSmoothing * (high - range.smoothedHigh);
    }
    const float span = range.smoothedHigh - range.smoothedLow;
    const float scale = span < 0.05f ? 20.0f : 1.0f / span;

    for (int r = 0; r < kDepthSize; ++r) {
        const float* in = output + r * kDepthSize;
        uint8_t* out = bytes + (kDepthSize - 1 - r) * kDepthSize;  // GL rows run bottom first
        for (int x = 0; x < kDepthSize; ++x) {
            const float v = (range.smoothedHigh - in[x]) * scale;
            uint8_t byte = 0;
            if (!std::isfinite(in[x]) || !(v > 0.0f)) {
                byte = 0;
            } else if (v >= 1.0f) {
                byte = 255;
            } else {
                byte = static_cast<uint8_t>(std::round(v * 255.0f));
            }
            out[x] = byte;
        }
    }
}

Depth::Depth() : shipped(&nn::kModelDepth) {}

Depth::Depth(const nn::ModelDescriptor* shippedNetwork) : shipped(shippedNetwork) {}

Depth::~Depth() { stop(); }

bool Depth::initGL() {
    if (!program.link(kFullscreenVertexShader, reductionPassSource(kDepthDownBody).c_str(), "depth-down"))
        return false;
    if (!ensureVertexArray(vertexArray)) return false;
    readback.initGL(1, kDepthFrameBytes);
    if (!depthTexture.create(kDepthSize, kDepthSize, GL_R8, Filter::Linear, Wrap::Clamp, nullptr)) return false;
    objectLabels = contextHasObjectLabels();
    glReady = true;
    hasDepth = false;
    lastReadbackTime = -1.0;
    return true;
}

void Depth::update(uint32_t inputTexture, float maxU, float maxV, double time, uint32_t outputFramebuffer) {
    if (!glReady || !keepWorkerRunning()) return;
    collectReadback();
    startReadback(inputTexture, maxU, maxV, time, outputFramebuffer);
    uploadNewMap();
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
}

bool Depth::startWorker() {
    pinLibraryInProcess();
    try {
        thread = std::thread(&Depth::runGuarded, this);
    } catch (...) {
        // No thread (std::system_error) or no memory for its state
        // (std::bad_alloc): frames go on without a depth map.
        return false;
    }
    return true;
}

// Whether a worker runs for this instance. One that ended by itself (its
// network could not be loaded, or a load or run threw) is started again a
// little later, as one that could not start is; meanwhile the look goes on
// without a new map.
bool Depth::keepWorkerRunning() {
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!workerEnded) return true;
            workerEnded = false;
        }
        thread.join();  // it has returned already
        workerRetry.ended();
    }
    if (!workerRetry.due()) return false;
    if (!startWorker()) {
        workerRetry.failed("cannot start depth thread");
        return false;
    }
    workerRetry.started();
    return true;
}

void Depth::collectReadback() {
    if (!readback.arrived(0)) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (framePending || busy) return;  // the worker is occupied: drop, never queue
        // Grows once; afterwards the buffers only change hands. Sized before
        // the buffer is mapped: running out of memory drops this frame and
        // leaves nothing mapped or bound.
        if (!resizeOrDrop(frameBytes, kDepthFrameBytes)) return;
    }
    const bool read = readback.read(0, kDepthFrameBytes, [&](const uint8_t* bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        std::memcpy(frameBytes.data(), bytes, kDepthFrameBytes);
        framePending = true;
    });
    if (read) wake.notify_one();
}

void Depth::startReadback(uint32_t inputTexture, float maxU, float maxV, double time,
                          uint32_t outputFramebuffer) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (framePending || busy) return;
    }
    if (readback.inFlight(0)) return;
    const bool due = lastReadbackTime < 0.0 || time - lastReadbackTime >= kDepthReadbackInterval ||
                     time < lastReadbackTime;
    if (!due) return;
    lastReadbackTime = time;
    if (!downTarget.ensure(kDepthSize, kDepthSize, GL_RGBA8, Filter::Linear, Wrap::Clamp)) return;

    glDisable(GL_BLEND);
    downTarget.bind(outputFramebuffer);
    glViewport(0, 0, kDepthSize, kDepthSize);
    glUseProgram(program.id);
    bindTextureUnit(program, "uIn", 0, inputTexture);
    setUniform2f(program, "uMax", maxU, maxV);
    setUniform2f(program, "uStep", 1.0f / kDepthSize, 1.0f / kDepthSize);
    drawFullscreen(vertexArray);

    readback.begin(0, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, downTarget.framebuffer);
    glReadPixels(0, 0, kDepthSize, kDepthSize, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    readback.end(0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
}

void Depth::uploadNewMap() {
    std::lock_guard<std::mutex> lock(mutex);
    if (resultSerial == uploadedSerial || depthBytes.size() != static_cast<size_t>(kDepthPixels)) return;
    uploadedSerial = resultSerial;
    if (!uploadTexturePixels(depthTexture, depthBytes.data())) return;
    // Labelled only once it holds a map, so a debugger (or a test harness)
    // can tell an empty texture from the first result.
    if (!hasDepth && objectLabels) labelGlObject(GL_TEXTURE, depthTexture.id, contract::kDepthMapLabel);
    hasDepth = true;
}

void Depth::runGuarded() {
    nameCurrentThread(contract::kDepthWorkerThreadName);
    lowerCurrentThreadPriority();  // where refused, it runs on at normal priority
    try {
        run();
    } catch (...) {
        endingLine.log("depth analysis stopped (exception)");
    }
    // Asked to stop, or ended by itself: then the render thread starts
    // another worker a little later.
    std::lock_guard<std::mutex> lock(mutex);
    busy = false;
    if (!stopRequested) workerEnded = true;
}

void Depth::run() {
    if (seam.beforeLoad) seam.beforeLoad();
    nn::Network network;
    if (seam.model == nullptr && shipped == nullptr) {
        endingLine.log("no depth network in this library");
        return;
    }
    const nn::ModelDescriptor& model = seam.model != nullptr ? *seam.model : networkInUse(*shipped);
    nn::Network::Options options;
    options.weights = nn::embeddedWeights(model);  // one copy for every instance
    if (!network.load(model, std::move(options)) || !network.isLoaded()) {
        // A refused table says why; one without ops has nothing to say.
        if (network.loadError().empty()) {
            endingLine.log("depth model failed to load");
        } else {
            endingLine.log(("depth model failed to load: " + network.loadError()).c_str());
        }
        return;
    }
    std::vector<uint8_t> output(kDepthPixels, 0);
    std::vector<float> scratch(kDepthPixels, 0.0f);
    std::vector<uint8_t> frame;
    float* input = network.tensorData(network.inputIndex());
    const float* result = network.tensorData(network.outputIndex());

    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopRequested || framePending; });
            if (stopRequested) return;
            frameBytes.swap(frame);
            framePending = false;
            busy = true;
        }

        // Tensor rows run top first, read-back rows bottom first.
        for (int r = 0; r < kDepthSize; ++r) {
            const uint8_t* row = frame.data() + (kDepthSize - 1 - r) * kDepthSize * 4;
            float* dst = input + r * kDepthSize * 3;
            for (int x = 0; x < kDepthSize; ++x) {
                dst[x * 3 + 0] = static_cast<float>(row[x * 4 + 0]) / 255.0f;
                dst[x * 3 + 1] = static_cast<float>(row[x * 4 + 1]) / 255.0f;
                dst[x * 3 + 2] = static_cast<float>(row[x * 4 + 2]) / 255.0f;
            }
        }
        network.run();
        spendExtraNetworkTime();
        if (seam.insideRun) seam.insideRun();
        normaliseDepth(result, scratch.data(), range, output.data());

        endingLine.recovered();
        std::lock_guard<std::mutex> lock(mutex);
        depthBytes.assign(output.begin(), output.end());
        ++resultSerial;
        busy = false;
    }
}

void Depth::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    workerEnded = false;
    framePending = false;
    busy = false;
}

void Depth::deinitGL() {
    stop();
    readback.deinitGL();
    downTarget.release();
    depthTexture.release();
    program.release();
    releaseVertexArray(vertexArray);
    glReady = false;
    hasDepth = false;
}

}  // namespace fx
