// The networks compiled into the library.
//
// Each is an immutable ModelDescriptor whose tables live in read-only data;
// load one into an nn::Network per thread that runs it.
//   kModelPersonSquare  person segmentation, 1x256x256x3 in, 1x256x256x1 out
//   kModelPersonWide    person segmentation, 1x144x256x3 in, 1x144x256x1 out
//   kModelFace          face detection, 1x128x128x3 in (-1..1); outputs
//                       1x1x896x16 box regressors and 1x1x896x1 score logits
//   kModelDepth         monocular depth, 1x224x224x3 in (0..1), 1x224x224x1 out
//   kModelDetectorWide      multi-person detector, 1x256x448x3 in
//   kModelDetectorStandard  the same network at 1x288x384x3
//   kModelDetectorTall      the same network at 1x448x256x3
//                       Input: byte * kDetectorInputScale - 1. Output: the
//                       six heads on a grid of a quarter of the input's size,
//                       90 channels per cell (see analysis/people.h).
#pragma once

#include <memory>

#include "nn/model.h"

namespace nn {

class ExpandedWeights;

extern const ModelDescriptor kModelPersonSquare;
extern const ModelDescriptor kModelPersonWide;
extern const ModelDescriptor kModelFace;
extern const ModelDescriptor kModelDepth;
extern const ModelDescriptor kModelDetectorWide;
extern const ModelDescriptor kModelDetectorStandard;
extern const ModelDescriptor kModelDetectorTall;

// The detector's input scale as its graph stores it (binary16 of 1/127.5).
constexpr float kDetectorInputScale = 0.0078430176f;

// The expanded weights of a model, built on first need and shared, on any
// thread, by every network that loads a model reading the same blob through
// the same weighted rows (one expansion serves all the detector's shapes);
// null for a model without ops or weights.
std::shared_ptr<const ExpandedWeights> embeddedWeights(const ModelDescriptor& model);

}  // namespace nn
