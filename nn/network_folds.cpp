// The folds of a loaded op table: each takes an op into its neighbour so
// that a run writes and reads one tensor less, with every output bit the
// same as the unfolded table gives.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "nn/network_graph.h"

namespace nn::detail {
namespace {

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
        producer.activation = isKind(act, OpKind::Relu) ? kActRelu : isKind(act, OpKind::Relu6) ? kActRelu6 : kActHardSwish;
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
        conv.addendActivation = add.activation;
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
    const int64_t weightCount = static_cast<int64_t>(row.fields.window.kernelH) * row.fields.window.kernelW * perOutput * outC;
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
        if (!isKind(pad, OpKind::Pad)) continue;
        const PadFields& amounts = pad.fields.pad;
        if (amounts.channelsBefore != 0 || amounts.rowsBefore < 0 || amounts.columnsBefore < 0) continue;
        const TensorShape& in = shapes[pad.input];
        const TensorShape& out = shapes[pad.output];
        if (in.n != out.n || in.c != out.c || out.h < in.h + amounts.rowsBefore ||
            out.w < in.w + amounts.columnsBefore)
            continue;
        if (visible.contains(pad.output) || readerCount(ops, pad.output) != 1) continue;
        if (soleWriter(ops, pad.output, ops.size()) != static_cast<int32_t>(i)) continue;
        const std::size_t reader = nextReader(ops, i, pad.output);
        if (reader == ops.size()) continue;
        NetworkOp& conv = ops[reader];
        const bool windowed = isKind(conv.row, OpKind::Conv2D) || isKind(conv.row, OpKind::DepthwiseConv2D);
        if (!windowed || conv.row.fields.window.padding == kPaddingSame || conv.addend >= 0 || conv.foldedPadTop >= 0) continue;
        if (isPointwise(slidingWindow(conv.row, out, shapes[conv.row.output]))) continue;
        if (writtenBetween(ops, i + 1, reader, pad.input) || !zeroTapsAreSkippable(conv, shapes)) continue;
        conv.row.input = pad.input;
        conv.foldedPadTop = amounts.rowsBefore;
        conv.foldedPadLeft = amounts.columnsBefore;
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
        dw.expandActivation = pw.row.activation;
        const WindowFields& window = dw.row.fields.window;
        dw.bandRows = bandRowsFor(static_cast<int64_t>(out.w) * out.c, out.h, window.kernelH, window.strideY);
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
        dw.projectActivation = pw.row.activation;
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
            op.outputBandRows = std::max(1, (op.bandRows - op.row.fields.window.kernelH) / std::max(1, op.row.fields.window.strideY) + 1);
        } else if (op.projectOutput >= 0) {
            const int64_t rowFloats = std::max<int64_t>(1, static_cast<int64_t>(out.w) * out.c);
            op.outputBandRows = static_cast<int32_t>(std::max<int64_t>(1, kBandFloats / rowFloats));
        }
        op.outputBandRows = std::min(op.outputBandRows, out.h);
    }
}


}  // namespace

void foldGraph(std::vector<NetworkOp>& ops, const std::vector<TensorShape>& shapes, const VisibleTensors& visible,
               bool keepEveryTensor) {
    foldActivations(ops, shapes, visible);
    foldResidualAdds(ops, shapes, visible);
    foldPads(ops, shapes, visible);
    if (!keepEveryTensor) {
        foldExpansions(ops, shapes, visible);
        foldProjections(ops, shapes, visible);
        sizeBands(ops, shapes);
    }
}

}  // namespace nn::detail
