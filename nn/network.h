// The CPU inference runtime: one embedded model expanded into a runnable
// graph with a float buffer per tensor.
//
// A Network belongs to the one worker thread that loads, runs and destroys
// it; it is never shared or copied. Everything a run needs is allocated by
// `load`, so `run` only computes.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/kernels/isa.h"
#include "nn/model.h"

namespace nn {

struct KernelSet;

// One op row as the runtime holds it: the twelve fields of the table row,
// then the weights and bias expanded to single precision (empty for kinds
// without weights). Conv2D weights are reordered to [kh][kw][inC][outC] so
// that the innermost loop runs over contiguous output channels; depthwise
// ([kh][kw][C]) and transposed-convolution ([outC][kh][kw][inC]) weights stay
// as stored.
struct NetworkOp {
    OpRow row{};
    std::vector<float> weights;
    std::vector<float> bias;
};

class Network {
public:
    Network() = default;
    // A loaded network holds tens of megabytes of tensors; copying one is
    // always a mistake, moving it is fine.
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;
    Network(Network&&) = default;
    Network& operator=(Network&&) = default;

    // Replaces whatever was loaded before. Returns true; running out of
    // memory throws std::bad_alloc and a negative weight count
    // std::length_error, after which the Network may only be loaded again or
    // destroyed. The descriptor's tables are only read, here and never later.
    //
    // Load also picks the kernels every later run calls: the fastest variants
    // of the widest instruction set the CPU offers. The second form runs the
    // variants of no more than `widest` instead (the tests compare the paths
    // this way); it must name a set the CPU has (isaRunsHere).
    bool load(const ModelDescriptor& model);
    bool load(const ModelDescriptor& model, Isa widest);

    // Runs every op in table order on the current input tensor. Allocates
    // nothing and checks nothing: tables that break the model invariants are
    // outside its contract. Kinds 0 and above 16 do nothing.
    void run();

    // True once a load of a model with ops has completed; a load that threw
    // part-way leaves the network unloaded, never half a network that would
    // run.
    bool isLoaded() const;

    float* tensorData(int32_t index);  // n*h*w*c floats, NHWC
    const TensorShape& tensorShape(int32_t index) const;

    int32_t inputIndex() const;
    int32_t outputIndex() const;
    int32_t secondOutputIndex() const;  // equals outputIndex() for one-output models

private:
    void runOp(const NetworkOp& op);

    const KernelSet* kernels_ = nullptr;  // one of the constant per-ISA tables
    std::vector<TensorShape> shapes_;
    std::vector<std::vector<float>> buffers_;
    std::vector<NetworkOp> ops_;
    bool loaded_ = false;
    int32_t inputIndex_ = 0;
    int32_t outputIndex_ = 0;
    int32_t secondOutputIndex_ = 0;
};

}  // namespace nn
