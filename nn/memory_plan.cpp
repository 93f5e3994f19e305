// The one block of tensor memory a loaded network runs in: where each
// tensor lives, so that tensors whose lifetimes never overlap share bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "nn/network_graph.h"

namespace nn::detail {
namespace {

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

}  // namespace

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


}  // namespace nn::detail
