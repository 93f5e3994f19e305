// The model invariants Network::run relies on, checked once when a network
// is loaded: every tensor an op names exists, every weight and bias block
// lies inside the blob, and every op's shapes follow its kind. The kernels
// then check nothing: a table that passes cannot make them read or write
// past a tensor or the weights.
#pragma once

#include <cstdint>
#include <string>

#include "nn/model.h"

namespace nn {

// The first fault of the model's tables, in words that name the op (its
// index and kind) or the descriptor field it is in; empty when there is none.
//
// Two faults are not reported but thrown, as Network::load documents them: a
// weighted op whose weight count (weightCountOf) is negative throws
// std::length_error, and tensors that together hold more floats than memory
// could ever address throw std::bad_alloc.
std::string findModelFault(const ModelDescriptor& model);

// The binary16 weights a Conv2D, DepthwiseConv2D or TransposeConv2D row reads
// from the blob: kernel height * output channels * kernel width * input
// channels (1 for depthwise), in 32-bit two's-complement arithmetic as the
// table format defines it.
int32_t weightCountOf(const OpRow& row, const TensorShape& in, const TensorShape& out);

}  // namespace nn
