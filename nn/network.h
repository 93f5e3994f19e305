// The CPU inference runtime: one embedded model expanded into a runnable
// graph over one planned block of tensor memory.
//
// A Network belongs to the one worker thread that loads, runs and destroys
// it; it is never shared or copied. Everything a run needs is allocated by
// `load`, so `run` only computes. Only the expanded weights may be shared:
// they are immutable once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nn/kernels/isa.h"
#include "nn/kernels/kernels.h"
#include "nn/model.h"

namespace nn {

struct KernelSet;
struct WindowParams;

// A model's weights and biases expanded to single precision, one entry per
// op row (empty for kinds without weights). Conv2D weights are reordered to
// [kh][kw][inC][outC] so that the innermost loop runs over contiguous output
// channels; depthwise ([kh][kw][C]) and transposed-convolution
// ([outC][kh][kw][inC]) weights stay as stored. Immutable once built: any
// number of Networks on any threads may read one.
class ExpandedWeights {
public:
    // For a model Network::load accepts: the tables are read as they stand.
    // Throws std::length_error on a weight count that is negative and
    // std::bad_alloc on one too large to allocate.
    static std::shared_ptr<const ExpandedWeights> expand(const ModelDescriptor& model);

    int32_t opCount() const { return static_cast<int32_t>(weights_.size()); }
    const float* weightsOf(int32_t op) const { return weights_[static_cast<size_t>(op)].data(); }
    const float* biasOf(int32_t op) const { return bias_[static_cast<size_t>(op)].data(); }
    size_t bytes() const;

private:
    std::vector<std::vector<float>> weights_;
    std::vector<std::vector<float>> bias_;
};

// One op row as the runtime holds it: the twelve fields of the table row,
// where its expanded weights and bias are (null for kinds without them) and
// what load folded into it.
struct NetworkOp {
    OpRow row{};
    const float* weights = nullptr;
    const float* bias = nullptr;
    // A pointwise Conv2D that also finishes the residual Add consuming its
    // result: the Add's other operand, its order and its activation (see
    // WindowParams::addend). -1: no Add folded in.
    int32_t addend = -1;
    bool addendFirst = false;
    int32_t addendActivation = kActNone;
    // A windowed convolution that reads the input of the zero Pad before it:
    // the Pad's rows and columns before, as the window's padding. -1: none.
    int32_t foldedPadTop = -1;
    int32_t foldedPadLeft = -1;
    // A depthwise convolution that also computes its input: the pointwise
    // Conv2D that produced it runs inside this op, a band of rows at a time,
    // just before the output rows that need them, so the expanded tensor
    // never goes through memory whole. Its input tensor (-1: nothing folded
    // in), weights, bias and activation, and the rows of the expanded tensor
    // the band holds (the arena gives the expanded tensor only that much).
    int32_t expandInput = -1;
    const float* expandWeights = nullptr;
    const float* expandBias = nullptr;
    int32_t expandActivation = kActNone;
    int32_t bandRows = 0;
    // The same for the pointwise Conv2D that is the only reader of this
    // depthwise convolution's output (the projection of the block): it runs
    // on each band of output rows as soon as they are computed, so the
    // depthwise output never goes through memory whole either. Its output
    // tensor (-1: nothing folded in), weights, bias, activation and folded
    // residual Add, and the depthwise output rows a band holds.
    int32_t projectOutput = -1;
    const float* projectWeights = nullptr;
    const float* projectBias = nullptr;
    int32_t projectActivation = kActNone;
    int32_t projectAddend = -1;
    bool projectAddendFirst = false;
    int32_t projectAddendActivation = kActNone;
    int32_t outputBandRows = 0;
    // What a run hands the op's kernel, made once at load from the row and
    // what was folded in (the residual addend's address once the tensor
    // memory exists): only the record of the op's own kind is filled.
    WindowParams window{};
    BinaryParams binary{};
    ResizeParams resize{};
    PadParams pad{};
    ConcatParams concat{};
};

// Where a network's tensors live: one block, each tensor at an offset, and
// tensors that are never needed at the same time sharing bytes.
struct ArenaPlan {
    std::vector<size_t> offsets;  // per tensor, in floats, multiples of 16 (64 bytes)
    size_t floats = 0;            // the block's size
    size_t lowerBound = 0;        // floats alive together at the busiest op: no plan needs less
    size_t separate = 0;          // floats of one buffer per tensor, as without a plan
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

    // Replaces whatever was loaded before. First checks the model's tables
    // (nn/model_check.h): every tensor index an op uses, the input and
    // output indices, every weight and bias block against the blob, and
    // every op's shapes against its kind. A table that fails is refused:
    // load returns false, loadError() says which op or field is wrong and
    // why, and the network is not loaded (run does nothing, and it holds no
    // tensors to look at). Otherwise load returns true. Running out of memory
    // throws std::bad_alloc (so do tensors that could never be allocated) and
    // a negative weight count std::length_error; after a throw the Network
    // may only be loaded again or destroyed. The descriptor's tables are only
    // read, here and never later.
    //
    // Load also picks the kernels every later run calls: the fastest variants
    // of the widest instruction set the CPU offers. The second form runs the
    // variants of no more than `widest` instead (the tests compare the paths
    // this way); it must name a set the CPU has (isaRunsHere).
    bool load(const ModelDescriptor& model);
    bool load(const ModelDescriptor& model, Isa widest);

    struct Options {
        Isa widest = widestIsaOfThisCpu();
        // When given, ExpandedWeights::expand of this very model: the network
        // reads them instead of expanding its own copy.
        std::shared_ptr<const ExpandedWeights> weights;
        // Every tensor keeps its own bytes, so after a run each holds what
        // its op wrote (tests look at intermediate tensors this way).
        bool keepEveryTensor = false;
        // Stand-alone Relu, Relu6, HardSwish and residual Adds run inside the
        // op that produces their input, zero Pads inside the window reading
        // them: the same bits with one pass less. Off, every op of the table
        // runs on its own (tests compare the two).
        bool fold = true;
    };
    bool load(const ModelDescriptor& model, Options options);

    // Runs every op in table order on the current input tensor. Allocates
    // nothing and checks nothing: tables that break the model invariants are
    // outside its contract. Kinds 0 and above 16 do nothing, and so does a
    // network that is not loaded.
    void run();

    // True once a load of a model with ops has completed; a load that threw
    // part-way or refused the model leaves the network unloaded, never half a
    // network that would run. A model without ops passes the checks but
    // computes nothing, so it does not count as loaded either.
    bool isLoaded() const;

    // Why the last load refused its model, naming the op (index and kind) or
    // the descriptor field at fault; empty after a load that returned true.
    const std::string& loadError() const;

    // n*h*w*c floats, NHWC; only after a load that returned true. The input
    // tensor keeps what the caller wrote through a run and the outputs keep
    // the results until the next run; every other tensor's bytes may be
    // reused by a later op of the run.
    float* tensorData(int32_t index);
    const TensorShape& tensorShape(int32_t index) const;

    const ArenaPlan& arenaPlan() const { return plan_; }
    // Sets every float of tensor memory to `value`. Tests poison it with NaN
    // before a run: a tensor read before the run wrote it then shows.
    void fillTensorMemory(float value);

    int32_t inputIndex() const;
    int32_t outputIndex() const;
    int32_t secondOutputIndex() const;  // equals outputIndex() for one-output models

private:
    void runOp(const NetworkOp& op);
    // Fills each op's kernel record (load, once the tensor memory exists).
    void prepareKernelRecords();
    void runBandedDepthwise(const NetworkOp& op, const WindowParams& window);

    struct AlignedFree {
        void operator()(float* p) const;
    };

    const KernelSet* kernels_ = nullptr;  // one of the constant per-ISA tables
    std::vector<TensorShape> shapes_;
    std::shared_ptr<const ExpandedWeights> weights_;
    ArenaPlan plan_;
    std::unique_ptr<float[], AlignedFree> arena_;
    std::vector<NetworkOp> ops_;
    bool loaded_ = false;
    std::string loadError_;
    int32_t inputIndex_ = 0;
    int32_t outputIndex_ = 0;
    int32_t secondOutputIndex_ = 0;
};

}  // namespace nn
