#include "nn/network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>

#include "nn/kernels/kernels.h"
#include "nn/model_check.h"

namespace nn {
namespace {

// The dispatch tables, one per instruction set, filled at compile time; a
// network points at the one for its CPU from load on.
constexpr KernelSet kScalarKernels = kernelsFor(Isa::Scalar);
constexpr KernelSet kSse2Kernels = kernelsFor(Isa::Sse2);
constexpr KernelSet kAvx2Kernels = kernelsFor(Isa::Avx2);
constexpr KernelSet kAvx512Kernels = kernelsFor(Isa::Avx512);

const KernelSet* kernelTableFor(Isa widest) {
    switch (widest) {
        case Isa::Scalar: return &kScalarKernels;
        case Isa::Sse2: return &kSse2Kernels;
        case Isa::Avx2: return &kAvx2Kernels;
        case Isa::Avx512: return &kAvx512Kernels;
    }
    return &kScalarKernels;
}

bool hasWeights(int32_t kind) {
    return kind == static_cast<int32_t>(OpKind::Conv2D) || kind == static_cast<int32_t>(OpKind::DepthwiseConv2D) ||
           kind == static_cast<int32_t>(OpKind::TransposeConv2D);
}

std::vector<float> expandHalves(const uint16_t* blob, int32_t offset, int32_t count) {
    if (count < 0) throw std::length_error("nn::Network::load: negative weight count");
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) values[i] = halfToFloat(blob[static_cast<int64_t>(offset) + i]);
    return values;
}

// [outC][kh][kw][inC] -> [kh][kw][inC][outC]: each input value then meets a
// contiguous run of outC weights in the convolution's innermost loop.
std::vector<float> outputChannelsInnermost(const std::vector<float>& stored, int32_t outC, int32_t kernelH,
                                           int32_t kernelW, int32_t inC) {
    std::vector<float> reordered(stored.size());
    for (int64_t o = 0; o < outC; ++o) {
        for (int64_t ky = 0; ky < kernelH; ++ky) {
            for (int64_t kx = 0; kx < kernelW; ++kx) {
                for (int64_t ci = 0; ci < inC; ++ci) {
                    reordered[((ky * kernelW + kx) * inC + ci) * outC + o] =
                        stored[((o * kernelH + ky) * kernelW + kx) * inC + ci];
                }
            }
        }
    }
    return reordered;
}

WindowParams slidingWindow(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    WindowParams p;
    p.strideX = row.f4;
    p.strideY = row.f5;
    p.kernelH = row.f10;
    p.kernelW = row.f11;
    p.activation = row.f7;
    if (row.f6 == kPaddingSame) {
        p.padTop = samePaddingBefore(p.kernelH, p.strideY, out.h, in.h);
        p.padLeft = samePaddingBefore(p.kernelW, p.strideX, out.w, in.w);
    }
    return p;
}

// The transposed convolution ignores the padding and activation fields.
WindowParams scatterWindow(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    WindowParams p;
    p.strideX = row.f4;
    p.strideY = row.f5;
    p.kernelH = row.f10;
    p.kernelW = row.f11;
    p.padTop = transposePaddingBefore(p.kernelH, p.strideY, in.h, out.h);
    p.padLeft = transposePaddingBefore(p.kernelW, p.strideX, in.w, out.w);
    return p;
}

bool isPointwise(const WindowParams& p) {
    return p.kernelH == 1 && p.kernelW == 1 && p.strideX == 1 && p.strideY == 1;
}

bool isKind(const OpRow& row, OpKind kind) { return row.kind == static_cast<int32_t>(kind); }

bool usesSecondInput(const OpRow& row) {
    return isKind(row, OpKind::Add) || isKind(row, OpKind::Mul) || isKind(row, OpKind::Concat);
}

// Kinds 0 and above 16 read and write nothing.
bool touchesTensors(const OpRow& row) {
    return row.kind >= static_cast<int32_t>(OpKind::Conv2D) && row.kind <= static_cast<int32_t>(OpKind::TransposeConv2D);
}

bool reads(const OpRow& row, int32_t tensor) {
    return touchesTensors(row) && (row.input == tensor || (usesSecondInput(row) && row.input2 == tensor));
}

bool sameShape(const TensorShape& a, const TensorShape& b) {
    return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// The kinds whose kernels apply a fused activation from field 7 to every
// element they write, with the same clamp functions the stand-alone ops use.
bool takesFusedActivation(const OpRow& row) {
    return isKind(row, OpKind::Conv2D) || isKind(row, OpKind::DepthwiseConv2D) || isKind(row, OpKind::Add) ||
           isKind(row, OpKind::Mul);
}

bool hasFusedActivation(const OpRow& row) {
    return row.f7 == kActRelu || row.f7 == kActRelu6 || row.f7 == kActHardSwish;
}

// The tensors the caller can see besides the ones the ops read.
struct VisibleTensors {
    int32_t input;
    int32_t output;
    int32_t secondOutput;
    bool contains(int32_t t) const { return t == input || t == output || t == secondOutput; }
};

// Index of the op that writes `tensor` before op `before`, when exactly one
// op writes it anywhere in the table; -1 otherwise.
int32_t soleWriter(const std::vector<NetworkOp>& ops, int32_t tensor, std::size_t before) {
    int32_t writer = -1;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!touchesTensors(ops[i].row) || ops[i].row.output != tensor) continue;
        if (writer >= 0 || i >= before) return -1;
        writer = static_cast<int32_t>(i);
    }
    return writer;
}

int32_t readerCount(const std::vector<NetworkOp>& ops, int32_t tensor) {
    int32_t count = 0;
    for (const NetworkOp& op : ops) {
        if (!touchesTensors(op.row)) continue;
        count += op.row.input == tensor ? 1 : 0;
        count += usesSecondInput(op.row) && op.row.input2 == tensor ? 1 : 0;
    }
    return count;
}

// Whether the stand-alone Relu, Relu6 or HardSwish at `index` can become its
// producer's fused activation. The producer then writes act(v) for the very
// value v it rounded and stored before, through the same function, so every bit
// of the activation's output stays the same; its own, intermediate tensor is
// no longer written. That is safe only when nobody else could look at that
// tensor (one reader, not an input or output of the network) and nothing
// reads or writes the activation's output before the activation would have.
bool canFoldIntoProducer(const std::vector<NetworkOp>& ops, std::size_t index,
                         const std::vector<TensorShape>& shapes, const VisibleTensors& visible) {
    const OpRow& act = ops[index].row;
    if (!isKind(act, OpKind::Relu) && !isKind(act, OpKind::Relu6) && !isKind(act, OpKind::HardSwish)) return false;
    const int32_t producer = soleWriter(ops, act.input, index);
    if (producer < 0) return false;
    const OpRow& row = ops[static_cast<std::size_t>(producer)].row;
    if (!takesFusedActivation(row) || hasFusedActivation(row)) return false;
    if (visible.contains(act.input) || readerCount(ops, act.input) != 1) return false;
    if (!sameShape(shapes[act.input], shapes[act.output])) return false;
    if (soleWriter(ops, act.output, ops.size()) != static_cast<int32_t>(index)) return false;
    for (std::size_t i = static_cast<std::size_t>(producer); i < index; ++i) {
        if (reads(ops[i].row, act.output)) return false;
    }
    return true;
}

// Removes the ops a fold has taken into their neighbours.
void dropFolded(std::vector<NetworkOp>& ops, const std::vector<bool>& folded) {
    std::vector<NetworkOp> kept;
    kept.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!folded[i]) kept.push_back(ops[i]);
    }
    ops = std::move(kept);
}

// Folds every foldable stand-alone Relu, Relu6 and HardSwish into the op
// producing its input (see canFoldIntoProducer): one pass over the tensor
// less per fold.
void foldActivations(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                     const VisibleTensors& visible) {
    std::vector<bool> folded(ops.size(), false);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!canFoldIntoProducer(ops, i, shapes, visible)) continue;
        const OpRow& act = ops[i].row;
        OpRow& producer = ops[static_cast<std::size_t>(soleWriter(ops, act.input, i))].row;
        producer.output = act.output;
        producer.f7 = isKind(act, OpKind::Relu) ? kActRelu : isKind(act, OpKind::Relu6) ? kActRelu6 : kActHardSwish;
        ops[i].row.kind = static_cast<int32_t>(OpKind::None);  // reads and writes nothing from here on
        folded[i] = true;
    }
    dropFolded(ops, folded);
}

// The operand of the Add at `index` (0: its first input, 1: its second)
// whose producer can finish the Add, or -1. The producer is then a pointwise
// Conv2D that writes addResidual(v, other) for the very value v it stored
// before, so every bit of the Add's output stays the same, and its own,
// intermediate tensor is no longer written. As with the activations, only
// the Add may look at that tensor; besides, the other operand must already
// hold its final value when the producer runs, and nothing between the two
// may touch the Add's output, which is now written earlier.
int32_t foldableResidualOperand(const std::vector<NetworkOp>& ops, std::size_t index,
                                const std::vector<TensorShape>& shapes, const VisibleTensors& visible) {
    const OpRow& add = ops[index].row;
    if (!isKind(add, OpKind::Add)) return -1;
    const TensorShape& out = shapes[add.output];
    if (!sameShape(shapes[add.input], out) || !sameShape(shapes[add.input2], out)) return -1;
    if (add.input == add.input2 || add.output == add.input || add.output == add.input2) return -1;
    if (soleWriter(ops, add.output, ops.size()) != static_cast<int32_t>(index)) return -1;
    for (int32_t operand = 0; operand < 2; ++operand) {
        const int32_t mine = operand == 0 ? add.input : add.input2;
        const int32_t other = operand == 0 ? add.input2 : add.input;
        const int32_t producer = soleWriter(ops, mine, index);
        if (producer < 0) continue;
        const NetworkOp& conv = ops[static_cast<std::size_t>(producer)];
        if (!isKind(conv.row, OpKind::Conv2D) || conv.addend >= 0) continue;
        if (!isPointwise(slidingWindow(conv.row, shapes[conv.row.input], shapes[conv.row.output]))) continue;
        if (visible.contains(mine) || readerCount(ops, mine) != 1) continue;
        bool clear = true;
        for (std::size_t i = static_cast<std::size_t>(producer); i < index && clear; ++i) {
            const OpRow& row = ops[i].row;
            if (!touchesTensors(row)) continue;
            clear = row.output != other && (i == static_cast<std::size_t>(producer) || !reads(row, add.output));
        }
        if (clear) return operand;
    }
    return -1;
}

// Folds every foldable residual Add into the pointwise convolution producing
// one of its operands (see foldableResidualOperand): one pass over the
// tensor less per fold. Runs after the activations are folded, so an Add's
// own Relu travels along.
void foldResidualAdds(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                      const VisibleTensors& visible) {
    std::vector<bool> folded(ops.size(), false);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const int32_t operand = foldableResidualOperand(ops, i, shapes, visible);
        if (operand < 0) continue;
        const OpRow& add = ops[i].row;
        const int32_t mine = operand == 0 ? add.input : add.input2;
        NetworkOp& conv = ops[static_cast<std::size_t>(soleWriter(ops, mine, i))];
        conv.row.output = add.output;
        conv.addend = operand == 0 ? add.input2 : add.input;
        conv.addendFirst = operand == 1;
        conv.addendActivation = add.f7;
        ops[i].row.kind = static_cast<int32_t>(OpKind::None);  // reads and writes nothing from here on
        folded[i] = true;
    }
    dropFolded(ops, folded);
}

// Whether skipping a window's taps outside the input gives the bits of
// adding their products with zeros: a product 0 * w is a zero when w is
// finite, and adding a zero leaves a sum unchanged unless the sum is -0.
// A sum that starts at a bias other than -0 never becomes -0 (round to
// nearest gives -0 only for -0 + -0), so those are the two conditions.
bool zeroTapsAreSkippable(const NetworkOp& op, const std::vector<TensorShape>& shapes) {
    const OpRow& row = op.row;
    const int64_t outC = shapes[row.output].c;
    const int64_t perOutput = isKind(row, OpKind::DepthwiseConv2D) ? 1 : shapes[row.input].c;
    const int64_t weightCount = static_cast<int64_t>(row.f10) * row.f11 * perOutput * outC;
    for (int64_t i = 0; i < weightCount; ++i)
        if (!std::isfinite(op.weights[i])) return false;
    for (int64_t o = 0; o < outC; ++o)
        if (op.bias[o] == 0.0f && std::signbit(op.bias[o])) return false;
    return true;
}

// Whether an op in [begin, end) writes `tensor`.
bool writtenBetween(const std::vector<NetworkOp>& ops, std::size_t begin, std::size_t end, int32_t tensor) {
    for (std::size_t k = begin; k < end; ++k)
        if (touchesTensors(ops[k].row) && ops[k].row.output == tensor) return true;
    return false;
}

// The first op after `index` that reads `tensor`; ops.size() when none does.
std::size_t nextReader(const std::vector<NetworkOp>& ops, std::size_t index, int32_t tensor) {
    std::size_t reader = index + 1;
    while (reader < ops.size() && !reads(ops[reader].row, tensor)) ++reader;
    return reader;
}

// Folds a zero Pad of rows and columns into the Valid windowed convolution
// that is its only reader: the convolution reads the Pad's input with the
// Pad's rows and columns before as its window padding, and the windows'
// taps beyond the input, the Pad's zeros, are skipped (see
// zeroTapsAreSkippable). Saves a copy of the tensor per fold.
void foldPads(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes, const VisibleTensors& visible) {
    std::vector<bool> folded(ops.size(), false);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const OpRow& pad = ops[i].row;
        if (!isKind(pad, OpKind::Pad) || pad.f8 != 0 || pad.f4 < 0 || pad.f6 < 0) continue;
        const TensorShape& in = shapes[pad.input];
        const TensorShape& out = shapes[pad.output];
        if (in.n != out.n || in.c != out.c || out.h < in.h + pad.f4 || out.w < in.w + pad.f6) continue;
        if (visible.contains(pad.output) || readerCount(ops, pad.output) != 1) continue;
        if (soleWriter(ops, pad.output, ops.size()) != static_cast<int32_t>(i)) continue;
        const std::size_t reader = nextReader(ops, i, pad.output);
        if (reader == ops.size()) continue;
        NetworkOp& conv = ops[reader];
        const bool windowed = isKind(conv.row, OpKind::Conv2D) || isKind(conv.row, OpKind::DepthwiseConv2D);
        if (!windowed || conv.row.f6 == kPaddingSame || conv.addend >= 0 || conv.foldedPadTop >= 0) continue;
        if (isPointwise(slidingWindow(conv.row, out, shapes[conv.row.output]))) continue;
        if (writtenBetween(ops, i + 1, reader, pad.input) || !zeroTapsAreSkippable(conv, shapes)) continue;
        conv.row.input = pad.input;
        conv.foldedPadTop = pad.f4;
        conv.foldedPadLeft = pad.f6;
        ops[i].row.kind = static_cast<int32_t>(OpKind::None);  // reads and writes nothing from here on
        folded[i] = true;
    }
    dropFolded(ops, folded);
}

// The band of an expanded tensor a fused depthwise convolution keeps at once:
// about this many floats, so that it stays in a core's second-level cache
// between the pointwise convolution writing it and the depthwise reading it.
constexpr int64_t kBandFloats = 192 * 1024;

// Rows of the expanded tensor (inH rows of rowFloats) a band needs so that it
// gives whole output rows: at least one output row's window, then as many
// more output rows as fit in kBandFloats.
int32_t bandRowsFor(int64_t rowFloats, int32_t inH, int32_t kernelH, int32_t strideY) {
    int32_t outputRows = 1;
    while ((static_cast<int64_t>(outputRows) * strideY + kernelH) * rowFloats <= kBandFloats) ++outputRows;
    return std::min(inH, (outputRows - 1) * strideY + kernelH);
}

// Folds a pointwise Conv2D into the depthwise convolution that is the only
// reader of its result (the expansion of an inverted residual block): the
// depthwise op computes its input rows itself, a band at a time, each row
// once (see runOp). Each element of both is computed as before, with the
// same terms in the same order, so the output is the same bits; what goes
// is writing and reading back the expanded tensor, by far the largest of
// its block. Not done while every tensor is kept: the expanded one would
// then only hold its last band.
void foldExpansions(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                    const VisibleTensors& visible) {
    std::vector<bool> folded(ops.size(), false);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        NetworkOp& dw = ops[i];
        if (!isKind(dw.row, OpKind::DepthwiseConv2D) || dw.foldedPadTop >= 0 || dw.expandInput >= 0) continue;
        const int32_t expanded = dw.row.input;
        if (visible.contains(expanded) || readerCount(ops, expanded) != 1) continue;
        const int32_t writer = soleWriter(ops, expanded, i);
        if (writer < 0) continue;
        const NetworkOp& pw = ops[static_cast<std::size_t>(writer)];
        const TensorShape& in = shapes[pw.row.input];
        const TensorShape& out = shapes[expanded];
        if (!isKind(pw.row, OpKind::Conv2D) || pw.addend >= 0 || pw.foldedPadTop >= 0) continue;
        if (!isPointwise(slidingWindow(pw.row, in, out)) || in.h != out.h || in.w != out.w || in.n != 1) continue;
        // The pointwise input must still hold what the pointwise read when
        // the depthwise runs: nothing in between writes it.
        if (writtenBetween(ops, static_cast<std::size_t>(writer) + 1, i, pw.row.input) ||
            pw.row.input == dw.row.output)
            continue;
        dw.expandInput = pw.row.input;
        dw.expandWeights = pw.weights;
        dw.expandBias = pw.bias;
        dw.expandActivation = pw.row.f7;
        dw.bandRows = bandRowsFor(static_cast<int64_t>(out.w) * out.c, out.h, dw.row.f10, dw.row.f5);
        ops[static_cast<std::size_t>(writer)].row.kind = static_cast<int32_t>(OpKind::None);
        folded[static_cast<std::size_t>(writer)] = true;
    }
    dropFolded(ops, folded);
}

// Folds the pointwise Conv2D that is the only reader of a depthwise
// convolution's output into it (the projection of an inverted residual
// block): the depthwise op hands each band of its output rows to the
// pointwise kernel at once. The pointwise convolution moves up to the
// depthwise op's place in the run, so that must change nothing it reads or
// writes: its residual operand is ready by then, and the ops in between
// neither touch its output nor write what it reads. Same bits as before.
void foldProjections(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                     const VisibleTensors& visible) {
    std::vector<bool> folded(ops.size(), false);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        NetworkOp& dw = ops[i];
        if (!isKind(dw.row, OpKind::DepthwiseConv2D) || dw.foldedPadTop >= 0 || dw.projectOutput >= 0) continue;
        const int32_t between = dw.row.output;
        if (visible.contains(between) || readerCount(ops, between) != 1) continue;
        const std::size_t reader = nextReader(ops, i, between);
        if (reader == ops.size()) continue;
        const NetworkOp& pw = ops[reader];
        const TensorShape& in = shapes[between];
        const TensorShape& out = shapes[pw.row.output];
        if (!isKind(pw.row, OpKind::Conv2D) || pw.foldedPadTop >= 0 || pw.row.input != between) continue;
        if (!isPointwise(slidingWindow(pw.row, in, out)) || in.h != out.h || in.w != out.w || in.n != 1) continue;
        if (soleWriter(ops, pw.row.output, ops.size()) != static_cast<int32_t>(reader)) continue;
        if (pw.addend >= 0 && soleWriter(ops, pw.addend, i) < 0 && pw.addend != visible.input) continue;
        bool undisturbed = true;
        for (std::size_t k = i + 1; k < reader && undisturbed; ++k) {
            if (!touchesTensors(ops[k].row)) continue;
            const OpRow& r = ops[k].row;
            undisturbed = !reads(r, pw.row.output) && r.output != pw.row.output &&
                          (pw.addend < 0 || r.output != pw.addend) && r.output != dw.row.input &&
                          !(ops[k].addend >= 0 && ops[k].addend == pw.row.output) &&
                          !(ops[k].expandInput >= 0 && ops[k].expandInput == pw.row.output);
        }
        if (!undisturbed) continue;
        dw.projectOutput = pw.row.output;
        dw.projectWeights = pw.weights;
        dw.projectBias = pw.bias;
        dw.projectActivation = pw.row.f7;
        dw.projectAddend = pw.addend;
        dw.projectAddendFirst = pw.addendFirst;
        dw.projectAddendActivation = pw.addendActivation;
        ops[reader].row.kind = static_cast<int32_t>(OpKind::None);
        folded[reader] = true;
    }
    dropFolded(ops, folded);
}

// The output rows one band of a depthwise op with folded neighbours gives:
// as many as the expanded band allows, or, with only a projection, as many
// as fit in kBandFloats.
void sizeBands(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes) {
    for (NetworkOp& op : ops) {
        if (!isKind(op.row, OpKind::DepthwiseConv2D)) continue;
        const TensorShape& out = shapes[op.row.output];
        if (op.expandInput >= 0) {
            op.outputBandRows = std::max(1, (op.bandRows - op.row.f10) / std::max(1, op.row.f5) + 1);
        } else if (op.projectOutput >= 0) {
            const int64_t rowFloats = std::max<int64_t>(1, static_cast<int64_t>(out.w) * out.c);
            op.outputBandRows = static_cast<int32_t>(std::max<int64_t>(1, kBandFloats / rowFloats));
        }
        op.outputBandRows = std::min(op.outputBandRows, out.h);
    }
}

// Tensor memory is planned in runs of 16 floats: 64 bytes, the widest
// vector's alignment.
constexpr size_t kAlignFloats = 16;

size_t floatsOf(const TensorShape& shape) {
    const int64_t count = elementCount(shape);
    // A negative product is a broken table, refused as an impossible size.
    if (count < 0) throw std::length_error("nn::Network::load: negative tensor size");
    return static_cast<size_t>(count);
}

size_t rounded(size_t floats) { return (floats + kAlignFloats - 1) / kAlignFloats * kAlignFloats; }

// Which ops each tensor must keep its bytes over: from the first op that
// touches it to the last. The caller's tensors (the input written before a
// run, the outputs read after it) keep theirs over the whole run, and so
// does a tensor some op reads before any op of the run has written it: its
// value comes from load (zeros) or from the run before, so nothing else may
// ever use its bytes.
struct Lifetime {
    int32_t first = std::numeric_limits<int32_t>::max();
    int32_t last = -1;
    bool used() const { return last >= 0; }
    bool overlaps(const Lifetime& o) const { return first <= o.last && o.first <= last; }
};

std::vector<Lifetime> lifetimesOf(const std::vector<NetworkOp>& ops, size_t tensorCount,
                                  const VisibleTensors& visible, bool keepEveryTensor) {
    std::vector<Lifetime> life(tensorCount);
    std::vector<bool> written(tensorCount, false);
    std::vector<bool> wholeRun(tensorCount, false);
    const auto touch = [&](int32_t t, int32_t op) {
        life[static_cast<size_t>(t)].first = std::min(life[static_cast<size_t>(t)].first, op);
        life[static_cast<size_t>(t)].last = std::max(life[static_cast<size_t>(t)].last, op);
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const OpRow& row = ops[i].row;
        if (!touchesTensors(row)) continue;
        const int32_t op = static_cast<int32_t>(i);
        const auto read = [&](int32_t t) {
            if (!written[static_cast<size_t>(t)]) wholeRun[static_cast<size_t>(t)] = true;
            touch(t, op);
        };
        if (ops[i].expandInput >= 0) {
            // The expanded tensor is this op's own band buffer: written
            // here before it is read, alive only here.
            read(ops[i].expandInput);
            written[static_cast<size_t>(row.input)] = true;
            touch(row.input, op);
        } else {
            read(row.input);
        }
        if (usesSecondInput(row)) read(row.input2);
        if (ops[i].addend >= 0) read(ops[i].addend);
        if (ops[i].projectAddend >= 0) read(ops[i].projectAddend);
        written[static_cast<size_t>(row.output)] = true;
        touch(row.output, op);
        if (ops[i].projectOutput >= 0) {
            written[static_cast<size_t>(ops[i].projectOutput)] = true;
            touch(ops[i].projectOutput, op);
        }
    }
    for (int32_t t : {visible.input, visible.output, visible.secondOutput}) wholeRun[static_cast<size_t>(t)] = true;
    if (keepEveryTensor) wholeRun.assign(tensorCount, true);
    const int32_t lastOp = ops.empty() ? 0 : static_cast<int32_t>(ops.size()) - 1;
    for (size_t t = 0; t < tensorCount; ++t)
        if (wholeRun[t]) life[t] = {0, lastOp};
    return life;
}

// Places the tensors in the given order, each in the smallest gap between
// the tensors already placed that live at the same time as it, or after
// them all. Returns the block's size; `offsets` gets each tensor's place.
size_t placeInOrder(const std::vector<size_t>& order, const std::vector<Lifetime>& life,
                    const std::vector<size_t>& size, std::vector<size_t>& offsets) {
    size_t floats = 0;
    std::vector<size_t> placed;
    std::vector<size_t> conflicts;
    for (size_t t : order) {
        conflicts.clear();
        for (size_t p : placed)
            if (life[p].overlaps(life[t])) conflicts.push_back(p);
        std::sort(conflicts.begin(), conflicts.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
        size_t end = 0;
        size_t best = std::numeric_limits<size_t>::max();
        size_t bestGap = std::numeric_limits<size_t>::max();
        for (size_t c : conflicts) {
            if (offsets[c] >= end) {
                const size_t gap = offsets[c] - end;
                if (gap >= size[t] && gap < bestGap) {
                    best = end;
                    bestGap = gap;
                }
            }
            end = std::max(end, offsets[c] + size[c]);
        }
        offsets[t] = best != std::numeric_limits<size_t>::max() ? best : end;
        floats = std::max(floats, offsets[t] + size[t]);
        placed.push_back(t);
    }
    return floats;
}

// Best-fit placement in a few orders, keeping the smallest block. Largest
// first is the usual choice and mostly the best, but best fit is myopic:
// among tensors of one size, which one takes which gap can decide whether a
// later tensor fits below the top (the detector's first blocks, five
// tensors of one size, lose 12 % that way). So the largest-first order is
// also tried with its equal sizes shuffled, and orders by lifetime and by
// first use, until a plan reaches the lower bound. The shuffles come from a
// fixed seed and a generator whose sequence the standard fixes, so a plan
// never differs between runs or platforms. Placing costs a few
// milliseconds at most, once, at load on the worker.
ArenaPlan planArena(const std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes,
                    const VisibleTensors& visible, bool keepEveryTensor) {
    const std::vector<Lifetime> life = lifetimesOf(ops, shapes.size(), visible, keepEveryTensor);
    ArenaPlan plan;
    std::vector<size_t> size(shapes.size());
    std::vector<size_t> used;
    size_t unusedFloats = 0;
    // A fused depthwise convolution's expanded input needs only its band.
    std::vector<size_t> bandFloats(shapes.size(), 0);
    // So does one with a projection folded in: its output needs only a band.
    for (const NetworkOp& op : ops) {
        if (op.expandInput >= 0)
            bandFloats[static_cast<size_t>(op.row.input)] = static_cast<size_t>(op.bandRows) *
                                                            static_cast<size_t>(shapes[op.row.input].w) *
                                                            static_cast<size_t>(shapes[op.row.input].c);
        if (op.projectOutput >= 0)
            bandFloats[static_cast<size_t>(op.row.output)] = static_cast<size_t>(op.outputBandRows) *
                                                             static_cast<size_t>(shapes[op.row.output].w) *
                                                             static_cast<size_t>(shapes[op.row.output].c);
    }
    for (size_t t = 0; t < shapes.size(); ++t) {
        const size_t floats = floatsOf(shapes[t]);
        plan.separate += floats;
        size[t] = rounded(bandFloats[t] > 0 ? bandFloats[t] : floats);
        if (life[t].used()) {
            used.push_back(t);
        } else {
            // Never touched by a run (the tensor of a folded activation):
            // it may point anywhere, as long as its floats are there to read.
            unusedFloats = std::max(unusedFloats, size[t]);
        }
    }
    const int32_t lastOp = ops.empty() ? 0 : static_cast<int32_t>(ops.size()) - 1;
    for (int32_t op = 0; op <= lastOp; ++op) {
        size_t alive = 0;
        for (size_t t : used)
            if (life[t].first <= op && op <= life[t].last) alive += size[t];
        plan.lowerBound = std::max(plan.lowerBound, alive);
    }

    std::vector<size_t> offsets(shapes.size(), 0);
    plan.offsets = offsets;
    plan.floats = std::numeric_limits<size_t>::max();
    const auto keepIfSmaller = [&](const std::vector<size_t>& order) {
        std::fill(offsets.begin(), offsets.end(), 0);
        const size_t floats = std::max(placeInOrder(order, life, size, offsets), unusedFloats);
        if (floats < plan.floats) {
            plan.floats = floats;
            plan.offsets = offsets;
        }
        return plan.floats <= std::max(plan.lowerBound, unusedFloats);
    };
    const auto sorted = [&](auto before) {
        std::vector<size_t> order = used;
        std::sort(order.begin(), order.end(), before);
        return order;
    };
    const auto length = [&](size_t t) { return life[t].last - life[t].first; };
    const std::vector<size_t> largestFirst =
        sorted([&](size_t a, size_t b) { return size[a] != size[b] ? size[a] > size[b] : a < b; });
    if (keepIfSmaller(largestFirst)) return plan;
    if (keepIfSmaller(sorted([&](size_t a, size_t b) {
            return length(a) != length(b) ? length(a) > length(b) : size[a] != size[b] ? size[a] > size[b] : a < b;
        })))
        return plan;
    if (keepIfSmaller(sorted([&](size_t a, size_t b) {
            return life[a].first != life[b].first ? life[a].first < life[b].first
                                                  : size[a] != size[b] ? size[a] > size[b] : a < b;
        })))
        return plan;
    constexpr int kShuffles = 48;
    std::mt19937 random(20261217u);
    std::vector<size_t> order = largestFirst;
    for (int attempt = 0; attempt < kShuffles; ++attempt) {
        for (size_t begin = 0; begin < order.size();) {
            size_t end = begin + 1;
            while (end < order.size() && size[order[end]] == size[order[begin]]) ++end;
            // Fisher-Yates with the generator's raw output: the library's
            // distributions may differ between platforms, this may not.
            for (size_t i = end - 1; i > begin; --i) std::swap(order[i], order[begin + random() % (i - begin + 1)]);
            begin = end;
        }
        if (keepIfSmaller(order)) return plan;
    }
    return plan;
}

}  // namespace

std::shared_ptr<const ExpandedWeights> ExpandedWeights::expand(const ModelDescriptor& model) {
    auto out = std::make_shared<ExpandedWeights>();
    out->weights_.resize(static_cast<size_t>(std::max(model.opCount, 0)));
    out->bias_.resize(out->weights_.size());
    for (int32_t i = 0; i < model.opCount; ++i) {
        const OpRow& row = model.ops[i];
        if (!hasWeights(row.kind)) continue;
        const bool isDepthwise = row.kind == static_cast<int32_t>(OpKind::DepthwiseConv2D);
        const int32_t outC = model.tensors[row.output].c;
        const int32_t inC = isDepthwise ? 1 : model.tensors[row.input].c;
        const int32_t kernelH = row.f10;
        const int32_t kernelW = row.f11;
        const int32_t count = weightCountOf(row, model.tensors[row.input], model.tensors[row.output]);
        std::vector<float> weights = expandHalves(model.weights, row.f8, count);
        if (row.kind == static_cast<int32_t>(OpKind::Conv2D))
            weights = outputChannelsInnermost(weights, outC, kernelH, kernelW, inC);
        out->weights_[static_cast<size_t>(i)] = std::move(weights);
        const bool hasBias = row.f9 >= 0;  // -1: a bias of zeros
        out->bias_[static_cast<size_t>(i)] = hasBias ? expandHalves(model.weights, row.f9, outC)
                                                     : std::vector<float>(static_cast<std::size_t>(outC), 0.0f);
    }
    return out;
}

size_t ExpandedWeights::bytes() const {
    size_t floats = 0;
    for (size_t i = 0; i < weights_.size(); ++i) floats += weights_[i].size() + bias_[i].size();
    return floats * sizeof(float);
}

void Network::AlignedFree::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

bool Network::load(const ModelDescriptor& model) { return load(model, Options{}); }

bool Network::load(const ModelDescriptor& model, Isa widest) {
    Options options;
    options.widest = widest;
    return load(model, std::move(options));
}

bool Network::load(const ModelDescriptor& model, Options options) {
    // Whatever was there goes first, so a load that throws part-way or
    // refuses the model leaves nothing that could run.
    loaded_ = false;
    ops_.clear();
    arena_.reset();
    plan_ = ArenaPlan{};
    weights_.reset();
    shapes_.clear();
    inputIndex_ = outputIndex_ = secondOutputIndex_ = 0;
    loadError_.clear();
    // Checked before anything reads the tables: from here on, and in every
    // run, each index, offset and shape is one the kernels can use.
    loadError_ = findModelFault(model);
    if (!loadError_.empty()) return false;

    kernels_ = kernelTableFor(options.widest);
    shapes_.assign(model.tensors, model.tensors + model.tensorCount);

    inputIndex_ = model.inputTensor;
    outputIndex_ = model.outputTensor;
    secondOutputIndex_ = model.outputCount < 2 ? model.outputTensor : model.secondOutputTensor;

    weights_ = options.weights != nullptr && options.weights->opCount() == model.opCount
                   ? std::move(options.weights)
                   : ExpandedWeights::expand(model);
    ops_.reserve(static_cast<std::size_t>(model.opCount));
    for (int32_t i = 0; i < model.opCount; ++i) {
        NetworkOp op;
        op.row = model.ops[i];
        if (hasWeights(op.row.kind)) {
            op.weights = weights_->weightsOf(i);
            op.bias = weights_->biasOf(i);
        }
        ops_.push_back(op);
    }
    const VisibleTensors visible{inputIndex_, outputIndex_, secondOutputIndex_};
    if (options.fold) {
        foldActivations(ops_, shapes_, visible);
        foldResidualAdds(ops_, shapes_, visible);
        foldPads(ops_, shapes_, visible);
        if (!options.keepEveryTensor) {
            foldExpansions(ops_, shapes_, visible);
            foldProjections(ops_, shapes_, visible);
            sizeBands(ops_, shapes_);
        }
    }
    plan_ = planArena(ops_, shapes_, visible, options.keepEveryTensor);
    const size_t floats = std::max<size_t>(plan_.floats, 1);
    if (floats > std::numeric_limits<size_t>::max() / sizeof(float)) throw std::bad_alloc();
    arena_.reset(static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t{64})));
    std::fill(arena_.get(), arena_.get() + floats, 0.0f);
    loaded_ = !ops_.empty();  // a model without ops computes nothing: not a network
    return true;
}

void Network::run() {
    if (!loaded_) return;
    for (const NetworkOp& op : ops_) runOp(op);
}

void Network::runOp(const NetworkOp& op) {
    const OpRow& row = op.row;
    // Kinds outside 1..16 touch nothing, so their index fields are never read.
    if (row.kind < static_cast<int32_t>(OpKind::Conv2D) || row.kind > static_cast<int32_t>(OpKind::TransposeConv2D)) {
        return;
    }
    const TensorShape& in = shapes_[row.input];
    const TensorShape& out = shapes_[row.output];
    const float* x = tensorData(row.input);
    float* y = tensorData(row.output);

    switch (static_cast<OpKind>(row.kind)) {
        case OpKind::Conv2D: {
            WindowParams p = slidingWindow(row, in, out);
            if (op.addend >= 0) {  // only ever folded into a pointwise one
                p.addend = tensorData(op.addend);
                p.addendFirst = op.addendFirst;
                p.addendActivation = op.addendActivation;
            }
            if (op.foldedPadTop >= 0) {
                p.padTop = op.foldedPadTop;
                p.padLeft = op.foldedPadLeft;
            }
            ConvKernel* conv = isPointwise(p) ? kernels_->conv1x1 : kernels_->conv2d;
            conv(p, in, x, op.weights, op.bias, out, y);
            break;
        }
        case OpKind::DepthwiseConv2D: {
            WindowParams p = slidingWindow(row, in, out);
            if (op.foldedPadTop >= 0) {
                p.padTop = op.foldedPadTop;
                p.padLeft = op.foldedPadLeft;
            }
            if (op.expandInput >= 0 || op.projectOutput >= 0) {
                runBandedDepthwise(op, p);
            } else {
                kernels_->dwconv2d(p, in, x, op.weights, op.bias, out, y);
            }
            break;
        }
        case OpKind::TransposeConv2D:
            kernels_->transposeConv2d(scatterWindow(row, in, out), in, x, op.weights, op.bias, out, y);
            break;
        case OpKind::HardSwish: kernels_->hardSwish(elementCount(out), x, y); break;
        case OpKind::Relu: kernels_->relu(elementCount(out), x, y); break;
        case OpKind::Relu6: kernels_->relu6(elementCount(out), x, y); break;
        case OpKind::Sigmoid: kernels_->sigmoid(elementCount(out), x, y); break;
        case OpKind::Add:
        case OpKind::Mul: {
            BinaryParams p;
            p.count = elementCount(out);
            p.channels = out.c;
            p.aCount = elementCount(in);
            p.bCount = elementCount(shapes_[row.input2]);
            p.activation = row.f7;
            BinaryKernel* combine = row.kind == static_cast<int32_t>(OpKind::Add) ? kernels_->add : kernels_->mul;
            combine(p, x, tensorData(row.input2), y);
            break;
        }
        case OpKind::GlobalAveragePool: kernels_->globalAveragePool(in, x, y); break;
        case OpKind::AveragePool2D: kernels_->averagePool2d(slidingWindow(row, in, out), in, x, out, y); break;
        case OpKind::MaxPool2D: kernels_->maxPool2d(slidingWindow(row, in, out), in, x, out, y); break;
        case OpKind::Resize: {
            ResizeParams p;
            p.alignCorners = row.f4 != 0;
            p.halfPixelCenters = row.f5 != 0;
            ResizeKernel* resize = row.f6 == kResizeNearest ? kernels_->resizeNearest : kernels_->resizeBilinear;
            resize(p, in, x, out, y);
            break;
        }
        case OpKind::Pad: {
            PadParams p;
            p.rowsBefore = row.f4;
            p.columnsBefore = row.f6;
            p.channelsBefore = row.f8;
            kernels_->pad(p, in, x, out, y);
            break;
        }
        case OpKind::Reshape: kernels_->reshape(elementCount(in), x, elementCount(out), y); break;
        case OpKind::Concat: {
            ConcatParams p;
            p.axis = row.f4;
            kernels_->concat(p, in, x, shapes_[row.input2], tensorData(row.input2), y);
            break;
        }
        case OpKind::None: break;
    }
}

bool Network::isLoaded() const { return loaded_; }

const std::string& Network::loadError() const { return loadError_; }

// A depthwise convolution with its neighbouring pointwise convolutions
// folded in (see foldExpansions and foldProjections). Output rows go in
// bands. With an expansion, the band buffer is first brought to the expanded
// rows the band's windows read: rows the previous band already computed
// move to the front, the rest come from the pointwise kernel; without one
// the band reads the input tensor in place. The depthwise kernel runs on
// those rows as if they were its whole input, its top padding shifted by
// where they start, so every output element sees the same taps in the same
// order. With a projection its rows go to a band buffer and straight on
// through the projection's pointwise kernel, its residual rows beside them.
void Network::runBandedDepthwise(const NetworkOp& op, const WindowParams& window) {
    const OpRow& row = op.row;
    const bool expand = op.expandInput >= 0;
    const bool project = op.projectOutput >= 0;
    const TensorShape& expanded = shapes_[row.input];
    const TensorShape& out = shapes_[row.output];
    const int64_t rowFloats = static_cast<int64_t>(expanded.w) * expanded.c;
    const int64_t outRowFloats = static_cast<int64_t>(out.w) * out.c;
    float* band = tensorData(row.input);  // the whole input without an expansion
    float* y = tensorData(row.output);    // a band of rows with a projection
    WindowParams pointwise;
    pointwise.activation = op.expandActivation;
    int32_t haveFirst = 0;  // expanded rows [haveFirst, haveEnd) are in the band, from its start
    int32_t haveEnd = 0;
    for (int32_t r0 = 0; r0 < out.h; r0 += op.outputBandRows) {
        const int32_t r1 = std::min(out.h, r0 + op.outputBandRows);
        const int32_t first = std::max(0, r0 * window.strideY - window.padTop);
        const int32_t end = std::min(expanded.h, (r1 - 1) * window.strideY - window.padTop + window.kernelH);
        const float* rows = band + static_cast<int64_t>(first) * rowFloats;
        if (expand) {
            const TensorShape& source = shapes_[op.expandInput];
            const int64_t sourceRowFloats = static_cast<int64_t>(source.w) * source.c;
            int32_t from = first;
            if (first >= haveFirst && first < haveEnd) {
                std::memmove(band, band + static_cast<int64_t>(first - haveFirst) * rowFloats,
                             static_cast<size_t>((haveEnd - first) * rowFloats) * sizeof(float));
                from = haveEnd;
            }
            if (end > from) {
                const TensorShape inRows{1, end - from, source.w, source.c};
                const TensorShape outRows{1, end - from, expanded.w, expanded.c};
                kernels_->conv1x1(pointwise, inRows, tensorData(op.expandInput) + from * sourceRowFloats,
                                  op.expandWeights, op.expandBias, outRows,
                                  band + static_cast<int64_t>(from - first) * rowFloats);
            }
            haveFirst = first;
            haveEnd = std::max(end, first);
            rows = band;
        }
        WindowParams p = window;
        p.padTop = window.padTop - r0 * window.strideY + first;
        const TensorShape bandShape{1, end - first, expanded.w, expanded.c};
        const TensorShape outRows{1, r1 - r0, out.w, out.c};
        float* dwRows = project ? y : y + static_cast<int64_t>(r0) * outRowFloats;
        kernels_->dwconv2d(p, bandShape, rows, op.weights, op.bias, outRows, dwRows);
        if (project) {
            const TensorShape& projected = shapes_[op.projectOutput];
            const int64_t projectedRowFloats = static_cast<int64_t>(projected.w) * projected.c;
            WindowParams q;
            q.activation = op.projectActivation;
            if (op.projectAddend >= 0) {
                q.addend = tensorData(op.projectAddend) + static_cast<int64_t>(r0) * projectedRowFloats;
                q.addendFirst = op.projectAddendFirst;
                q.addendActivation = op.projectAddendActivation;
            }
            const TensorShape projectedRows{1, r1 - r0, projected.w, projected.c};
            kernels_->conv1x1(q, outRows, dwRows, op.projectWeights, op.projectBias, projectedRows,
                              tensorData(op.projectOutput) + static_cast<int64_t>(r0) * projectedRowFloats);
        }
    }
}

float* Network::tensorData(int32_t index) { return arena_.get() + plan_.offsets[static_cast<size_t>(index)]; }

void Network::fillTensorMemory(float value) {
    if (arena_ != nullptr) std::fill(arena_.get(), arena_.get() + std::max<size_t>(plan_.floats, 1), value);
}

const TensorShape& Network::tensorShape(int32_t index) const { return shapes_[index]; }

int32_t Network::inputIndex() const { return inputIndex_; }

int32_t Network::outputIndex() const { return outputIndex_; }

int32_t Network::secondOutputIndex() const { return secondOutputIndex_; }

}  // namespace nn
