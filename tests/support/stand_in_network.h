// A network of one 1x1 convolution from an RGB input to one channel:
// output = weights . (R, G, B), at whatever size a shipped network has. Quick
// even in sanitiser builds, and its output is known, so tests can predict
// what a worker makes of a picture.
#pragma once

#include <cstdint>

#include "nn/model.h"

namespace nn::test {

constexpr uint16_t kHalfOne = 0x3C00;

struct StandInNetwork {
    nn::TensorShape tensors[2];
    nn::OpRow ops[1];
    uint16_t weights[3];

    // Kernel height -1 makes the weight count negative: load throws.
    StandInNetwork(int32_t height, int32_t width, uint16_t r, uint16_t g, uint16_t b, int32_t kernelHeight = 1)
        : tensors{{1, height, width, 3}, {1, height, width, 1}}, weights{r, g, b} {
        ops[0] = {static_cast<int32_t>(nn::OpKind::Conv2D), 0, -1, 1, nn::kActNone,
                  nn::WindowFields{1, 1, nn::kPaddingValid, kernelHeight, 1, 0, -1}};
    }
    nn::ModelDescriptor descriptor(int32_t opCount = 1) const {
        return {tensors, 2, ops, opCount, weights, 3, 0, 1, -1, 1};
    }
};

}  // namespace nn::test
