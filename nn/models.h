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

#include "nn/model.h"

namespace nn {

extern const ModelDescriptor kModelPersonSquare;
extern const ModelDescriptor kModelPersonWide;
extern const ModelDescriptor kModelFace;
extern const ModelDescriptor kModelDepth;

}  // namespace nn
