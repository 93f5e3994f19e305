// The subject analysis worker: the person network, the temporal filter, the
// mask measurements and the hand-over of results.
#include "analysis/subject.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "analysis/face_detector.h"
#include "analysis/worker_seam.h"
#include "base/log.h"
#include "base/module_pin.h"
#include "base/thread_name.h"
#include "nn/models.h"
#include "nn/network.h"

namespace fx {
namespace {

// One message per process: a fault that repeats every frame must not flood
// the host's log at thirty lines a second.
std::atomic<bool> frameExceptionLogged{false};

constexpr float kByteToUnit = 0.003921569f;      // 1/255 in single precision
constexpr float kByteToSigned = 0.007843138f;    // 2/255: the face network wants -1..1

}  // namespace

// Everything the worker thread owns while it runs; gone when it ends.
struct Subject::WorkerState {
    std::vector<FaceAnchor> anchors = buildFaceAnchors();
    nn::Network wideNetwork;
    nn::Network squareNetwork;
    nn::Network faceNetwork;
    std::vector<uint8_t> pixels;
    std::vector<float> values;
    std::vector<float> history;
    int32_t previousWidth = 0;
    int32_t previousHeight = 0;
    MaskScratch scratch;
    std::vector<uint8_t> maskBytes;
};

Subject::Subject() = default;

Subject::~Subject() { stop(); }

bool Subject::startWorker() {
    pinLibraryInProcess();
    try {
        worker = std::thread(&Subject::run, this);
    } catch (...) {
        // No thread (std::system_error) or no memory for its state
        // (std::bad_alloc): the frame goes on without the analysis.
        return false;
    }
    return true;
}

void Subject::keepWorkerRunning() {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!workerEnded) return;
            workerEnded = false;
        }
        worker.join();  // it has returned already
        workerRetry.ended();
    }
    if (!workerRetry.due()) return;
    if (startWorker()) {
        workerRetry.started();
    } else {
        workerRetry.failed("cannot start analysis thread");
    }
}

void Subject::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    workerEnded = false;
    framePending = false;
    busy = false;
}

void Subject::run() {
    nameCurrentThread(kSubjectThreadName);
    std::unique_ptr<WorkerState> state;
    try {
        if (seam.beforeState) seam.beforeState();
        state = std::make_unique<WorkerState>();
    } catch (...) {
        // Without its state the worker can do nothing. It ends and says so;
        // the render thread starts another one a little later.
        logMessage("analysis thread could not build its state (exception)");
        std::lock_guard<std::mutex> lock(mutex);
        workerEnded = true;
        return;
    }
    for (;;) {
        int32_t width = 0;
        int32_t height = 0;
        bool hasFace = false;
        PictureRegion crop;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopRequested || framePending; });
            if (stopRequested) return;  // a stop wins over a pending frame
            state->pixels.swap(pendingPixels);
            width = pendingWidth;
            height = pendingHeight;
            hasFace = pendingHasFace;
            crop = pendingFaceRoi;
            framePending = false;
            busy = true;
        }
        bool analysed = false;
        try {
            analyseFrame(*state, state->pixels, width, height, hasFace, crop);
            analysed = true;
        } catch (...) {
            if (!frameExceptionLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        if (analysed) {
            state->previousWidth = width;
            state->previousHeight = height;
        }
    }
}

namespace {

nn::Network& loadedNetwork(nn::Network& network, const nn::ModelDescriptor& model) {
    if (!network.isLoaded()) network.load(networkInUse(model));
    return network;
}

// Tensor row r is read-back row height - 1 - r: GL reads bottom-up, the
// network wants the top row first. Returns the pixels clearly transparent.
int32_t fillPersonInput(const uint8_t* pixels, int32_t width, int32_t height, float* input) {
    int32_t transparent = 0;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = pixels + static_cast<size_t>(height - 1 - r) * width * 4;
        float* out = input + static_cast<size_t>(r) * width * 3;
        for (int32_t x = 0; x < width; ++x) {
            out[x * 3 + 0] = static_cast<float>(row[x * 4 + 0]) * kByteToUnit;
            out[x * 3 + 1] = static_cast<float>(row[x * 4 + 1]) * kByteToUnit;
            out[x * 3 + 2] = static_cast<float>(row[x * 4 + 2]) * kByteToUnit;
            if (row[x * 4 + 3] < 128) ++transparent;
        }
    }
    return transparent;
}

void fillFaceInput(const uint8_t* crop, float* input) {
    for (int r = 0; r < kFaceCropSize; ++r) {
        const uint8_t* row = crop + static_cast<size_t>(kFaceCropSize - 1 - r) * kFaceCropSize * 4;
        float* out = input + static_cast<size_t>(r) * kFaceCropSize * 3;
        for (int x = 0; x < kFaceCropSize; ++x) {
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<float>(row[x * 4 + c]) * kByteToSigned - 1.0f;
        }
    }
}

}  // namespace

void Subject::analyseFrame(WorkerState& state, std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                           bool hasFace, const PictureRegion& crop) {
    const int32_t count = width * height;
    nn::Network& network = height == 144 ? loadedNetwork(state.wideNetwork, nn::kModelPersonWide)
                                         : loadedNetwork(state.squareNetwork, nn::kModelPersonSquare);
    float* input = network.tensorData(network.inputIndex());
    const int32_t transparent = fillPersonInput(pixels.data(), width, height, input);
    network.run();
    spendExtraNetworkTime();
    if (seam.insideRun) seam.insideRun();

    const float* output = network.tensorData(network.outputIndex());
    state.values.assign(output, output + count);
    if (width == state.previousWidth && height == state.previousHeight &&
        state.history.size() == static_cast<size_t>(count)) {
        for (int32_t i = 0; i < count; ++i) state.values[i] = filterMaskValue(state.values[i], state.history[i]);
    }
    state.history = state.values;

    SubjectGeometry result;
    analyseMask(state.values.data(), input, width, height, state.scratch, result);
    // More than one pixel in two hundred clearly transparent: the input
    // carries its own cut-out, which Auto mode then prefers.
    result.inputHasAlpha = transparent > count / 200;

    mapFaceBox(nullptr, crop, result);
    if (hasFace && result.hasPerson) {
        nn::Network& face = loadedNetwork(state.faceNetwork, nn::kModelFace);
        fillFaceInput(pixels.data() + static_cast<size_t>(count) * 4, face.tensorData(face.inputIndex()));
        face.run();
        CropBox box;
        const bool found = decodeBestFace(face.tensorData(face.outputIndex()), face.tensorData(face.secondOutputIndex()),
                                          state.anchors, box);
        mapFaceBox(found ? &box : nullptr, crop, result);
    }

    state.maskBytes.resize(static_cast<size_t>(count));
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = state.maskBytes.data() + static_cast<size_t>(height - 1 - r) * width;
        const float* in = state.values.data() + static_cast<size_t>(r) * width;
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(std::lroundf(255.0f * std::clamp(in[x], 0.0f, 1.0f)));
    }

    std::lock_guard<std::mutex> lock(mutex);
    state.maskBytes.swap(resultMask);
    resultWidth = width;
    resultHeight = height;
    latest = result;
    ++resultSerial;
    if (result.hasPerson) faceRoi = nextFaceRegion(result, frameAspect);
}

}  // namespace fx
