// Register blocking for the wide (AVX2, AVX-512) kernels, written once for
// any vector type V (Avx2Vector, Avx512Vector). A block is a fixed number of
// pixels by a fixed number of registers of output channels, so its
// accumulators live in registers; the helpers here cut a pixel range and a
// channel range into such blocks and hand each to the kernel's body with its
// sizes as compile-time constants.
//
// Every template takes V, so the AVX2 and AVX-512 instantiations are distinct
// functions even where both files include this header: the linker can never
// swap one for the other.
#pragma once

#include <cstdint>

#include "nn/kernels/hardswish.h"
#include "nn/model.h"
#include "nn/kernels/register_block.h"

namespace nn {

// A block's sizes. `kLastMasked`: the last register holds fewer lanes than
// the vector, and loads and stores of it go through the block's mask.
template <int Pixels, int Registers, bool LastMasked>
struct WideBlock {
    static constexpr int kPixels = Pixels;
    static constexpr int kRegisters = Registers;
    static constexpr bool kLastMasked = LastMasked;
};

// Register r of a block's channels: the last one of a masked block reads
// only its first lanes (the rest come back as zeros).
template <class V, class Block>
typename V::Vec loadLanes(const float* p, int r, typename V::Mask lastMask) {
    if (Block::kLastMasked && r == Block::kRegisters - 1) return V::loadFirst(p, lastMask);
    return V::load(p);
}

template <class V, class Block>
void storeLanes(float* p, typename V::Vec v, int r, typename V::Mask lastMask) {
    if (Block::kLastMasked && r == Block::kRegisters - 1) {
        V::storeFirst(p, v, lastMask);
    } else {
        V::store(p, v);
    }
}

template <class V>
typename V::Vec reluWide(typename V::Vec x) {
    return V::max(x, V::zero());
}

template <class V>
typename V::Vec relu6Wide(typename V::Vec x) {
    return V::min(V::broadcast(6.0f), V::max(V::zero(), x));
}

// (x * clamp(x + 3, 0, 6)) * 1/6 with both products rounded, as hardSwish().
template <class V>
typename V::Vec hardSwishWide(typename V::Vec x) {
    const typename V::Vec clamped = relu6Wide<V>(V::add(x, V::broadcast(3.0f)));
    return V::mul(V::mul(x, clamped), V::broadcast(kOneSixth));
}

// The fused activation, with the scalar clamps' results for -0 and NaN (see
// the operand order notes in the vector headers and activation_sse.h).
template <class V>
typename V::Vec activate(typename V::Vec y, int32_t activation) {
    if (activation == kActRelu) return reluWide<V>(y);
    if (activation == kActRelu6) return relu6Wide<V>(y);
    if (activation == kActHardSwish) return hardSwishWide<V>(y);
    return y;
}

// The last, partial run of channels starting at `first`: the fewest
// registers that cover `rest` channels, the last one masked.
template <class V, int Pixels, int Registers, class Body>
void lastChannelBlock(int32_t first, int32_t rest, Body& body) {
    if constexpr (Registers > 1) {
        if (rest <= (Registers - 1) * V::kLanes) {
            lastChannelBlock<V, Pixels, Registers - 1>(first, rest, body);
            return;
        }
    }
    body(WideBlock<Pixels, Registers, true>{}, first, V::firstLanes(rest - (Registers - 1) * V::kLanes));
}

// Channels [0, channels) of `Pixels` pixels: blocks of MaxRegisters full
// registers, then one block for whatever is left.
template <class V, int Pixels, int MaxRegisters, class Body>
void forChannelBlocks(int32_t channels, Body& body) {
    constexpr int32_t kWidest = MaxRegisters * V::kLanes;
    int32_t first = 0;
    for (; first + kWidest <= channels; first += kWidest) {
        body(WideBlock<Pixels, MaxRegisters, false>{}, first, V::fullMask());
    }
    if (first < channels) lastChannelBlock<V, Pixels, MaxRegisters>(first, channels - first, body);
}

// `count` consecutive pixels (count <= MaxPixels) as one group: the channel
// blocks of a group of exactly `count` pixels.
template <class V, int MaxPixels, int MaxRegisters, class Body>
void forPixelGroup(int32_t count, int32_t channels, Body& body) {
    if constexpr (MaxPixels > 1) {
        if (count < MaxPixels) {
            forPixelGroup<V, MaxPixels - 1, MaxRegisters>(count, channels, body);
            return;
        }
    }
    forChannelBlocks<V, MaxPixels, MaxRegisters>(channels, body);
}

}  // namespace nn
