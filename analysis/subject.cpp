// The subject analysis worker: the person network, the temporal filter, the
// mask measurements and the hand-over of results.
#include "analysis/subject.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <utility>

#include "analysis/detector_runner.h"
#include "analysis/face_detector.h"
#include "analysis/people.h"
#include "analysis/stage_plan.h"
#include "analysis/worker_seam.h"
#include "base/harness_contract.h"
#include "base/log.h"
#include "base/module_pin.h"
#include "base/thread_name.h"
#include "base/thread_priority.h"
#include "nn/models.h"
#include "nn/network.h"

namespace fx {
namespace {

// One message per process: a fault that repeats every frame must not flood
// the host's log at thirty lines a second.
std::atomic<bool> frameExceptionLogged{false};
std::atomic<bool> modelRefusalLogged{false};

constexpr float kByteToUnit = 0.003921569f;      // 1/255 in single precision
constexpr float kByteToSigned = 0.007843138f;    // 2/255: the face network wants -1..1

}  // namespace

// Everything the worker thread owns while it runs; gone when it ends.
struct Subject::WorkerState {
    std::vector<FaceAnchor> anchors = buildFaceAnchors();
    nn::Network wideNetwork;
    nn::Network squareNetwork;
    nn::Network faceNetwork;
    nn::Network detector;
    const nn::ModelDescriptor* detectorModel = nullptr;  // the input shape `detector` holds
    std::vector<uint8_t> pixels;
    PictureMotion motion;  // what came with `pixels`
    std::vector<float> values;
    // The temporal filter's history: the last published filtered mask of the
    // lead's analysis (every kind but a second performer's zoom) and of the
    // second performer's, each on its own grid.
    struct History {
        std::vector<float> values;
        GridPlacement grid;
        double time = -1.0;  // when the frame it is of was presented
        std::vector<uint8_t> picture;  // the network's picture of it, RGBA on `grid`
    };
    History lead;
    History second;
    // Several performers: one history per zoom group, by the group's key.
    std::vector<std::pair<uint32_t, History>> stage;
    History& stageHistory(uint32_t key) {
        for (auto& entry : stage)
            if (entry.first == key) return entry.second;
        stage.emplace_back(key, History{});
        return stage.back().second;
    }
    SubjectGeometry leadGeometry;  // of the lead's last published result
    float leadVelocity[2] = {0.0f, 0.0f};  // theirs then, picture fractions a second
    std::vector<float> carried;
    std::vector<float> joined;
    MaskScratch scratch;
    std::vector<uint8_t> maskBytes;
    RegionPlanner planner;
    StagePlanner stagePlanner;
    WorkerState(Subject& subject, const DetectorModels& detectorModels)
        : stagePlanner(detectorModels),
          runner([this, &subject](const DetectorRunner::Job& job, std::vector<PersonDetection>& found) {
              return subject.runDetection(*this, job, found);
          }) {}
    float plannedAspect = 0.0f;  // the picture's shape the planners' regions were made for
    // Both planners start afresh when the picture changes shape: their
    // regions and tracks were made for another.
    void planFor(float aspect) {
        if (aspect == plannedAspect) return;
        planner.reset();
        stagePlanner.reset();
        plannedAspect = aspect;
    }
    float wholeFrameLuma[3] = {0.1f, 0.45f, 0.9f};  // of the last whole-frame analysis
    // Last, so that it ends (waiting for a detection out) before anything
    // the detection uses goes.
    DetectorRunner runner;
};

Subject::Subject(const PersonNetworks& personNetworks) : networks(personNetworks) {}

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
    nextRequest = {};  // a new worker starts from the whole frame
}

// The motion field a read-back carries at `offset`, RGBA floats a cell: its
// RG, or no cells. The worker's own still threshold applies on top of the
// render thread's lower one.
void Subject::takeMotion(const std::vector<uint8_t>& pixels, size_t offset, const MotionCells& cells,
                         PictureMotion& motion) {
    motion.columns = 0;
    motion.rows = 0;
    motion.fromTime = -1.0;
    motion.xy.clear();
    if (cells.fromTime < 0.0 || offset + cells.bytes() > pixels.size()) return;
    const size_t count = static_cast<size_t>(cells.columns) * cells.rows;
    if (count == 0) return;
    // A picture of another scene than the one measured from (a cut to
    // another clip) has no motion worth the name, and none would tell the
    // filter the picture stood still: nothing was measured.
    float first[4];
    std::memcpy(first, pixels.data() + offset, sizeof first);
    if (!(first[2] >= kSameSceneMotion)) return;
    motion.xy.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        float rgba[4];
        std::memcpy(rgba, pixels.data() + offset + i * sizeof rgba, sizeof rgba);
        motion.xy[i * 2] = rgba[0];
        motion.xy[i * 2 + 1] = rgba[1];
    }
    motion.columns = cells.columns;
    motion.rows = cells.rows;
    motion.fromTime = cells.fromTime;
    motion.ignoreUnder(kWorkerStillTexels, cells.fieldColumns, cells.fieldRows);
}

void Subject::run() {
    nameCurrentThread(contract::kPersonWorkerThreadName);
    lowerCurrentThreadPriority();  // where refused, it runs on at normal priority
    std::unique_ptr<WorkerState> state;
    try {
        if (seam.beforeState) seam.beforeState();
        state = std::make_unique<WorkerState>(*this, networks.detector);
    } catch (...) {
        // Without its state the worker can do nothing. It ends and says so;
        // the render thread starts another one a little later.
        endingLine.log("analysis thread could not build its state (exception)");
        std::lock_guard<std::mutex> lock(mutex);
        workerEnded = true;
        return;
    }
    endingLine.recovered();
    for (;;) {
        RequestReadback of;
        float aspect = 1.0f;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopRequested || framePending; });
            if (stopRequested) return;  // a stop wins over a pending frame
            state->pixels.swap(pendingPixels);
            of = pending;
            aspect = frameAspect;
            framePending = false;
            busy = true;
        }
        try {
            takeMotion(state->pixels, of.motionOffset(), of.motion, state->motion);
            analyseFrame(*state, state->pixels, of.width, of.height, of.hasFace, of.faceRoi, of.request, aspect,
                         state->motion);
        } catch (...) {
            if (!frameExceptionLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
        }
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }
}

namespace {

// The network for `model`, loaded on first use; null while its tables are
// refused, which is tried again (and not logged again) on every frame.
nn::Network* loadedNetwork(nn::Network& network, const nn::ModelDescriptor* model, const char* name) {
    if (model == nullptr) return nullptr;  // not in this library
    if (!network.isLoaded()) {
        const nn::ModelDescriptor& inUse = networkInUse(*model);
        nn::Network::Options options;
        options.weights = nn::embeddedWeights(inUse);  // one copy for every instance
        if (!network.load(inUse, std::move(options))) {
            if (!modelRefusalLogged.exchange(true)) {
                logMessage("%s model failed to load: %s", name, network.loadError().c_str());
            }
            return nullptr;
        }
    }
    return &network;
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

void Subject::detectPeople(WorkerState& state, std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                           const AnalysisRequest& request, float aspect) {
    const DetectorShape shape = detectorShapeFor(aspect, networks.detector);
    // A read-back made for another picture shape does not fit the input;
    // the next detection is asked for at the new size.
    if (shape.contentWidth == width && shape.contentHeight == height && state.stagePlanner.wantsDetection()) {
        // One made for a picture shape since left behind is still out: it
        // finishes first, and its result is dropped.
        takeDetection(state, request.time, true);
        DetectorRunner::Job job;
        job.pixels.swap(pixels);
        job.shape = shape;
        job.time = request.time;
        job.aspect = aspect;
        if (state.runner.start(job)) state.stagePlanner.onDetectionStarted();
        // Without a thread of its own the detection ran just now, and its
        // result is taken in at once.
        if (!state.runner.onThread()) takeDetection(state, request.time, true);
    }
    std::lock_guard<std::mutex> lock(mutex);
    nextRequest = state.stagePlanner.next(state.planner.next(), request.time, aspect);
}

bool Subject::runDetection(WorkerState& state, const DetectorRunner::Job& job, std::vector<PersonDetection>& found) {
    if (seam.beforeDetection) seam.beforeDetection();
    if (state.detectorModel != job.shape.model) {
        state.detector = nn::Network();
        state.detectorModel = job.shape.model;
    }
    nn::Network* detector = loadedNetwork(state.detector, job.shape.model, "detector");
    if (detector == nullptr) return false;
    found = runDetector(*detector, job.shape, job.pixels.data());
    spendExtraNetworkTime();
    return true;
}

void Subject::takeDetection(WorkerState& state, double time, bool now) {
    if (!state.runner.out()) return;
    const double of = state.runner.outTime();
    if (!now && time >= of && time < of + DetectorRunner::kTakeAfter) return;
    DetectorRunner::Result result;
    if (!state.runner.take(result)) return;
    // The planners started afresh for another picture shape since.
    if (result.aspect != state.plannedAspect) return;
    if (!result.ran) {
        state.stagePlanner.onDetectionFailed(result.time);
        return;
    }
    try {
        state.stagePlanner.noteDetectionCost(result.seconds);
        const bool wasActive = state.stagePlanner.active();
        state.stagePlanner.onDetected(result.found, result.time, result.aspect);
        // Back to one performer: their planner starts again from the
        // whole frame; its state is from before the stage.
        if (wasActive && !state.stagePlanner.active()) state.planner.reset();
        // One performer found: the single planner's zoom must be on them, where
        // they are by the frame at hand.
        const std::vector<PerformerTrack>& tracks = state.stagePlanner.tracks().tracks();
        if (!state.stagePlanner.active() && tracks.size() == 1 && tracks.front().matched > 1) {
            state.planner.redirect(pictureBox(PerformerTracks::predicted(tracks.front(), time)), result.aspect);
        }
        // Histories of groups that are gone go with them.
        const std::vector<StageGroup>& groups = state.stagePlanner.groups();
        const auto gone = [&](const std::pair<uint32_t, WorkerState::History>& entry) {
            return std::none_of(groups.begin(), groups.end(),
                                [&](const StageGroup& g) { return g.key == entry.first; });
        };
        state.stage.erase(std::remove_if(state.stage.begin(), state.stage.end(), gone), state.stage.end());
    } catch (...) {
        // Out of memory taking it in: it counts as failed, so that the next
        // one is asked for at the usual interval rather than never.
        state.stagePlanner.onDetectionFailed(result.time);
        throw;
    }
}

void Subject::analyseFrame(WorkerState& state, std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                           bool hasFace, const PictureRegion& crop, const AnalysisRequest& request, float aspect,
                           const PictureMotion& measured) {
    // The planners start afresh for a new picture shape, and a detection
    // running beside the zooms is taken in at its time.
    state.planFor(aspect);
    takeDetection(state, request.time, false);
    if (request.kind == AnalysisKind::Detect) {
        detectPeople(state, pixels, width, height, request, aspect);
        return;
    }
    const int32_t count = width * height;
    nn::Network* person = height == kWideGridRows ? loadedNetwork(state.wideNetwork, networks.wide, "person")
                                                  : loadedNetwork(state.squareNetwork, networks.square, "person");
    if (person == nullptr) return;  // nothing to publish without the network
    nn::Network& network = *person;
    float* input = network.tensorData(network.inputIndex());
    const int32_t transparent = fillPersonInput(pixels.data(), width, height, input);
    network.run();
    spendExtraNetworkTime();
    if (seam.insideRun) seam.insideRun();
    // More than one pixel in two hundred clearly transparent: the input
    // carries its own cut-out, which Auto mode then prefers.
    const bool inputHasAlpha = transparent > count / 200;

    // Where to look next, from this frame's unfiltered person regions.
    const float* output = network.tensorData(network.outputIndex());
    findPersonRegions(output, width, height, state.scratch);
    const bool onStage = request.kind == AnalysisKind::Stage;
    // Someone in the zoom: a region as large as the geometry counts as a person.
    const bool seenSomeone = std::any_of(state.scratch.blobs.begin(), state.scratch.blobs.end(),
                                         [&](const MaskBlob& blob) { return blob.size > count / 400; });
    std::vector<PersonBox> boxes;
    if (!onStage) {
        boxes = personBoxesInPicture(state.scratch.blobs, width, height, request.region);
        // A moving performer's next zoom is planned where they will be by
        // then, so that it leads rather than trails them.
        if (measured.fromTime >= 0.0 && measured.fromTime < request.time && measured.moves())
            leadBoxes(boxes, measured);
    }
    const RegionPlan plan = onStage ? state.stagePlanner.onAnalysed(request, seenSomeone)
                                    : state.planner.onAnalysed(request, boxes, inputHasAlpha, aspect, width, height);
    if (!plan.publish) {
        std::lock_guard<std::mutex> lock(mutex);
        nextRequest = state.stagePlanner.next(state.planner.next(), request.time, aspect);
        return;
    }

    // A second performer's zoom, or a stage group without the lead: its mask
    // is joined in, but the geometry stays the lead's.
    const bool second = onStage ? request.key != state.stagePlanner.leadKey() : request.slot == 1;
    if (!plan.together && !onStage) state.second.values.clear();  // a second performer taken on later starts afresh
    WorkerState::History& track =
        onStage ? state.stageHistory(request.key) : (request.slot == 1 ? state.second : state.lead);
    const GridPlacement grid{request.region, width, height};
    state.values.assign(output, output + count);
    const bool sameGrid = width == track.grid.width && height == track.grid.height;
    const bool wholeToWhole = isWholePicture(request.region) && isWholePicture(track.grid.region);
    const bool hasHistory =
        !track.values.empty() &&
        track.values.size() == static_cast<size_t>(track.grid.width) * static_cast<size_t>(track.grid.height);
    // Between two whole frames of one grid the filter runs as it always
    // did; a whole frame whose shape changed starts afresh. Otherwise the
    // history moves with the region (and the network's grid): resampled into
    // the new one, so the mask neither jumps nor leaves a ghost where the
    // region was. A performer who moved since the history's frame takes it
    // along (the motion the render thread measured from that very frame), so
    // the filter does not blend a moving edge with where it was.
    const bool measuredFromHistory = hasHistory && measured.fromTime == track.time;
    const bool moved = measuredFromHistory && measured.moves();
    // Measured still since the history's frame, over the same region, and
    // yet another picture: what changed is noise, and the unsure values
    // follow it more slowly. An unchanged picture filters as it always did.
    const size_t pictureBytes = static_cast<size_t>(count) * 4;
    const bool noise = measuredFromHistory && !moved && sameGrid && sameRegion(request.region, track.grid.region) &&
                       track.picture.size() == pictureBytes &&
                       !std::equal(track.picture.begin(), track.picture.end(), pixels.begin());
    if (hasHistory && (sameGrid || !wholeToWhole)) {
        const std::vector<float>* history = &track.values;
        if (!wholeToWhole || moved) {
            carryHistory(track.values, track.grid, grid, state.carried, moved ? &measured : nullptr);
            history = &state.carried;
        }
        if (noise) {
            for (int32_t i = 0; i < count; ++i) state.values[i] = filterNoisyMaskValue(state.values[i], (*history)[i]);
        } else {
            for (int32_t i = 0; i < count; ++i) state.values[i] = filterMaskValue(state.values[i], (*history)[i]);
        }
    }
    track.values = state.values;
    track.grid = grid;
    track.time = request.time;
    track.picture.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(pictureBytes));

    SubjectGeometry result;
    analyseMask(state.values.data(), input, width, height, state.scratch, result);
    result.inputHasAlpha = inputHasAlpha;
    if (isWholePicture(request.region)) {
        std::copy(result.frameLuma, result.frameLuma + 3, state.wholeFrameLuma);
    } else {
        // A region's own spread is not the frame's: the look's levels keep
        // the last whole frame's.
        std::copy(state.wholeFrameLuma, state.wholeFrameLuma + 3, result.frameLuma);
    }

    mapFaceBox(nullptr, crop, result);
    mapGeometryToPicture(request.region, result);
    // The geometry effects see is the lead performer's; the face crop follows them.
    nn::Network* face = hasFace && result.hasPerson && !second
                            ? loadedNetwork(state.faceNetwork, networks.face, "face")
                            : nullptr;
    if (face != nullptr) {
        fillFaceInput(pixels.data() + static_cast<size_t>(count) * 4, face->tensorData(face->inputIndex()));
        face->run();
        CropBox box;
        const bool found = decodeBestFace(face->tensorData(face->outputIndex()),
                                          face->tensorData(face->secondOutputIndex()), state.anchors, box);
        mapFaceBox(found ? &box : nullptr, crop, result);  // the crop is in picture coordinates already
    }

    if (second) {
        result = state.leadGeometry;
    } else {
        state.leadGeometry = result;
        // How fast the lead moves, from the motion since the history's frame:
        // the render thread shows their geometry where they are by then.
        state.leadVelocity[0] = 0.0f;
        state.leadVelocity[1] = 0.0f;
        const PersonBox lead{result.box[0], result.box[1], result.box[2], result.box[3]};
        float dx = 0.0f;
        float dy = 0.0f;
        if (result.hasPerson && measured.fromTime >= 0.0 && measured.fromTime < request.time &&
            meanMotionOver(measured, lead, dx, dy)) {
            const auto seconds = static_cast<float>(request.time - measured.fromTime);
            state.leadVelocity[0] = -dx / seconds;
            state.leadVelocity[1] = -dy / seconds;
        }
    }

    // Two performers across the stage: both zooms' masks in one grid over
    // their regions. Otherwise this analysis's own.
    const std::vector<float>* published = &state.values;
    GridPlacement publishedGrid = grid;
    if (onStage && plan.together) {
        // Every group's latest mask in one grid over all their regions.
        std::vector<const std::vector<float>*> masks;
        std::vector<GridPlacement> places;
        for (const auto& entry : state.stage) {
            if (entry.second.values.empty()) continue;
            masks.push_back(&entry.second.values);
            places.push_back(entry.second.grid);
        }
        publishedGrid = joinedPlacement(places);
        joinMasks(masks, places, publishedGrid, state.joined, state.carried);
        published = &state.joined;
    } else if (plan.together && !state.lead.values.empty() && !state.second.values.empty()) {
        publishedGrid = joinedPlacement(state.lead.grid, state.second.grid);
        joinMasks(state.lead.values, state.lead.grid, state.second.values, state.second.grid, publishedGrid,
                  state.joined, state.carried);
        published = &state.joined;
    }
    const int32_t outWidth = publishedGrid.width;
    const int32_t outHeight = publishedGrid.height;
    state.maskBytes.resize(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
    for (int32_t r = 0; r < outHeight; ++r) {
        uint8_t* row = state.maskBytes.data() + static_cast<size_t>(outHeight - 1 - r) * outWidth;
        const float* in = published->data() + static_cast<size_t>(r) * outWidth;
        for (int32_t x = 0; x < outWidth; ++x)
            row[x] = static_cast<uint8_t>(std::lroundf(255.0f * std::clamp(in[x], 0.0f, 1.0f)));
    }

    std::lock_guard<std::mutex> lock(mutex);
    state.maskBytes.swap(resultMask);
    resultWidth = outWidth;
    resultHeight = outHeight;
    resultRegion = publishedGrid.region;
    resultTime = request.time;
    std::copy(state.leadVelocity, state.leadVelocity + 2, resultVelocity);
    // Not while a detection is out, nor from a zoom planned before the
    // detection just taken in found several performers: what it finds may
    // change the plan, and a host waiting for a settled mask waits for that.
    resultSettled = plan.settled && !state.runner.out() && (onStage || !state.stagePlanner.active());
    nextRequest = state.stagePlanner.next(state.planner.next(), request.time, aspect);
    resultPerformers = state.stagePlanner.tracks().tracks();
    latest = result;
    ++resultSerial;
    if (result.hasPerson) faceRoi = nextFaceRegion(result, frameAspect);
}

}  // namespace fx
