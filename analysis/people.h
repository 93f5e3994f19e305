// Reading the multi-person detector: which of its input shapes a frame goes
// into, the frame written into its input tensor, and its six heads decoded
// into people with boxes, scores and 17 keypoints each.
//
// Coordinates here are picture fractions with y down (0 at the top), as the
// network sees rows; the worker turns them into the geometry's y-up frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nn/model.h"

namespace nn {
class Network;
}

namespace fx {

// Where the frame sits in the detector's input: the frame is reduced to
// contentWidth x contentHeight pixels and placed at (offsetX, offsetY) of an
// inputWidth x inputHeight tensor whose other pixels are black.
struct DetectorShape {
    const nn::ModelDescriptor* model = nullptr;
    int inputWidth = 0;
    int inputHeight = 0;
    int contentWidth = 0;
    int contentHeight = 0;
    int offsetX = 0;
    int offsetY = 0;
};

// The detector's tables for its input shapes; a library that runs no
// detector leaves them null and links none of them.
struct DetectorModels {
    const nn::ModelDescriptor* shapes[3] = {nullptr, nullptr, nullptr};
};
// The embedded ones: 256 x 448, 288 x 384, 448 x 256 (in the library
// qorfx_embedded_networks, which the plugin libraries do not link).
DetectorModels embeddedDetector();

// The networks a library's person analysis runs, passed in by the library
// so that one without a person analysis links none of them.
struct PersonNetworks {
    const nn::ModelDescriptor* wide = nullptr;
    const nn::ModelDescriptor* square = nullptr;
    const nn::ModelDescriptor* face = nullptr;
    DetectorModels detector;
};
// All of them, as embedded (in qorfx_embedded_networks too).
PersonNetworks embeddedPersonNetworks();

// Of the given input shapes, the one that shows a frame of this aspect
// (width / height) largest; the frame keeps its aspect within a pixel.
// Aspects outside 1/8 .. 8 are taken as those bounds. Without any shape,
// a DetectorShape whose model is null.
DetectorShape detectorShapeFor(float frameAspect, const DetectorModels& models = embeddedDetector());

// Writes the input tensor (inputHeight x inputWidth x 3, rows top first)
// from contentWidth x contentHeight RGBA pixels whose rows run bottom-up (a
// GL read-back): each channel byte * scale - 1, black around the content.
void fillDetectorInput(const uint8_t* rgbaBottomUp, const DetectorShape& shape, float* tensor);

constexpr int kKeypointCount = 17;
constexpr int kDetectorChannels = 90;

struct Keypoint {
    float x = 0.0f;
    float y = 0.0f;
    float score = 0.0f;  // the keypoint heatmap's probability where it was placed
};

struct PersonDetection {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // box, y down
    float score = 0.0f;  // the centre heatmap's probability at the person's centre
    std::array<Keypoint, kKeypointCount> keypoints{};
};

struct DetectionLimits {
    // Up to this many centres are decoded, most confident first: a band on
    // a stage can hold more people than the six the graph's own decode keeps.
    int maxPeople = 12;
    // Below this centre probability a peak is background; measured on rooms
    // and stages, no box of an empty room reaches it.
    float minScore = 0.2f;
    // A centre whose box overlaps a more confident person's box this much
    // (intersection over union) is the same person found twice.
    float duplicateOverlap = 0.7f;
};

// Decodes the heads (gridHeight x gridWidth cells of kDetectorChannels:
// centre logit; box height and width in cells; box offset y, x within the
// cell; 17 keypoint heatmap logits; 17 keypoint (y, x) offsets from the
// centre cell; 17 keypoint (y, x) offsets within their cell). Boxes and
// keypoints come out in fractions of the input tensor, most confident first.
std::vector<PersonDetection> decodePeople(const float* heads, int gridWidth, int gridHeight,
                                          const DetectionLimits& limits = DetectionLimits{});

// Maps a detection from input-tensor fractions to fractions of the frame
// (still y down), clamped to the frame.
PersonDetection toFrame(const PersonDetection& detection, const DetectorShape& shape);

// Intersection over union of two detections' boxes; 0 when either is empty.
float boxOverlap(const PersonDetection& a, const PersonDetection& b);

// The whole of one detection: the network (loaded with shape.model) fed the
// frame's contentWidth x contentHeight RGBA pixels (rows bottom-up), run,
// and its heads decoded into people in fractions of the frame (y down).
std::vector<PersonDetection> runDetector(nn::Network& network, const DetectorShape& shape,
                                         const uint8_t* rgbaBottomUp, const DetectionLimits& limits = {});

}  // namespace fx
