// Pointwise (1x1, stride 1) Conv2D for the wide vectors, included by
// conv1x1_avx2.cpp and conv1x1_avx512.cpp. A block of pixels by registers
// of output channels keeps its accumulators in registers over all input
// channels: each input channel's weight row W'[ci][o..] is loaded once per
// block and multiplied into every pixel of it. Each lane starts at its bias
// and adds the input channels in ascending order, each product rounded
// before the addition, so the results equal f32_conv1x1__scalar bit for bit,
// a folded residual Add included.
// The channels that do not fill a register go through a masked register
// instead of a scalar tail.
#pragma once

#include <cstdint>

#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"

namespace nn {

template <class V, int MaxPixels, int MaxRegisters>
void pointwiseWide(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                   const float* bias, const TensorShape& outShape, float* output) {
    using Vec = typename V::Vec;
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    const int64_t pixelCount = static_cast<int64_t>(outShape.h) * outShape.w;
    const float* x = input;
    float* y = output;
    const float* a = p.addend;
    auto block = [&](auto shape, int32_t o, typename V::Mask lastMask) {
        using Block = decltype(shape);
        constexpr int P = Block::kPixels;
        constexpr int R = Block::kRegisters;
        Vec acc[P][R];
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < R; ++r) acc[0][r] = loadLanes<V, Block>(bias + o + r * V::kLanes, r, lastMask);
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 1; px < P; ++px) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) acc[px][r] = acc[0][r];
        }
        const float* w = weights + o;
        for (int32_t ci = 0; ci < inC; ++ci) {
            Vec row[R];
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) row[r] = loadLanes<V, Block>(w + r * V::kLanes, r, lastMask);
            NN_UNROLL_REGISTER_BLOCK
            for (int px = 0; px < P; ++px) {
                const Vec v = V::broadcast(x[px * inC + ci]);
                NN_UNROLL_REGISTER_BLOCK
                for (int r = 0; r < R; ++r) acc[px][r] = V::add(acc[px][r], V::mul(row[r], v));
            }
            w += outC;
        }
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 0; px < P; ++px) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) {
                const int64_t at = px * outC + o + r * V::kLanes;
                Vec v = activate<V>(acc[px][r], p.activation);
                if (a != nullptr) {
                    const Vec addend = loadLanes<V, Block>(a + at, r, lastMask);
                    v = activate<V>(p.addendFirst ? V::add(addend, v) : V::add(v, addend), p.addendActivation);
                }
                storeLanes<V, Block>(y + at, v, r, lastMask);
            }
        }
    };
    for (int64_t pixel = 0; pixel < pixelCount; pixel += MaxPixels) {
        const int64_t left = pixelCount - pixel;
        x = input + pixel * inC;
        y = output + pixel * outC;
        if (p.addend != nullptr) a = p.addend + pixel * outC;
        forPixelGroup<V, MaxPixels, MaxRegisters>(left < MaxPixels ? static_cast<int32_t>(left) : MaxPixels, outC,
                                                  block);
    }
}

}  // namespace nn
