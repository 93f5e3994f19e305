// Inside the runtime only: what the graph's folds (network_folds.cpp), the
// memory plan (memory_plan.cpp) and the loader and runner (network.cpp)
// share about an op table.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/kernels/kernels.h"
#include "nn/model.h"
#include "nn/network.h"

namespace nn::detail {

inline bool isKind(const OpRow& row, OpKind kind) { return row.kind == static_cast<int32_t>(kind); }

inline bool usesSecondInput(const OpRow& row) {
    return isKind(row, OpKind::Add) || isKind(row, OpKind::Mul) || isKind(row, OpKind::Concat);
}

// Kinds 0 and above 16 read and write nothing.
inline bool touchesTensors(const OpRow& row) {
    return row.kind >= static_cast<int32_t>(OpKind::Conv2D) && row.kind <= static_cast<int32_t>(OpKind::TransposeConv2D);
}

inline bool reads(const OpRow& row, int32_t tensor) {
    return touchesTensors(row) && (row.input == tensor || (usesSecondInput(row) && row.input2 == tensor));
}

inline bool sameShape(const TensorShape& a, const TensorShape& b) {
    return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// The kinds whose kernels apply their fused activation to every
// element they write, with the same clamp functions the stand-alone ops use.
inline bool takesFusedActivation(const OpRow& row) {
    return isKind(row, OpKind::Conv2D) || isKind(row, OpKind::DepthwiseConv2D) || isKind(row, OpKind::Add) ||
           isKind(row, OpKind::Mul);
}

inline bool hasFusedActivation(const OpRow& row) {
    return row.activation == kActRelu || row.activation == kActRelu6 || row.activation == kActHardSwish;
}

// The tensors the caller can see besides the ones the ops read.
struct VisibleTensors {
    int32_t input;
    int32_t output;
    int32_t secondOutput;
    bool contains(int32_t t) const { return t == input || t == output || t == secondOutput; }
};

// A windowed op's geometry from its row (network.cpp).
WindowParams slidingWindow(const OpRow& row, const TensorShape& in, const TensorShape& out);
WindowParams scatterWindow(const OpRow& row, const TensorShape& in, const TensorShape& out);
bool isPointwise(const WindowParams& p);

// Every fold a loaded table takes, in their order: activations and residual
// Adds into their producers, zero Pads into the convolutions reading them,
// and (unless every tensor is to be kept) the expansions and projections of
// inverted residual blocks into their depthwise convolutions, whose bands
// are then sized (network_folds.cpp).
void foldGraph(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes, const VisibleTensors& visible,
               bool keepEveryTensor);

// Where each tensor lives in the one block of tensor memory (memory_plan.cpp).
ArenaPlan planArena(const std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                    const VisibleTensors& visible, bool keepEveryTensor);

}  // namespace nn::detail
