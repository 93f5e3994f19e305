// The four networks compiled into the library.
//
// Each is an immutable ModelDescriptor whose tables live in read-only data;
// load one into an nn::Network per thread that runs it.
//   kModelPersonSquare  person segmentation, 1x256x256x3 in, 1x256x256x1 out
//   kModelPersonWide    person segmentation, 1x144x256x3 in, 1x144x256x1 out
//   kModelFace          face detection, 1x128x128x3 in (-1..1); outputs
//                       1x1x896x16 box regressors and 1x1x896x1 score logits
//   kModelDepth         monocular depth, 1x224x224x3 in (0..1), 1x224x224x1 out
#pragma once

#include <memory>

#include "nn/model.h"

namespace nn {

class ExpandedWeights;

extern const ModelDescriptor kModelPersonSquare;
extern const ModelDescriptor kModelPersonWide;
extern const ModelDescriptor kModelFace;
extern const ModelDescriptor kModelDepth;

// The expanded weights of one of the four, built on first need and shared by
// every network that loads it with them, on any thread; null for any other
// descriptor.
std::shared_ptr<const ExpandedWeights> embeddedWeights(const ModelDescriptor& model);

}  // namespace nn
