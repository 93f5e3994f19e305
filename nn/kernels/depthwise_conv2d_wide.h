// DepthwiseConv2D for the wide vectors, included by depthwise_conv2d_avx2.cpp
// and depthwise_conv2d_avx512.cpp. A group of neighbouring output pixels
// shares each tap's weight registers; every lane starts at its bias and adds
// its inside taps in the reference order (rows, then columns), each product
// rounded before the addition, so the results equal f32_dwconv2d__scalar bit
// for bit. Channels that do not fill a register use a masked one.
#pragma once

#include <cstdint>

#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"
#include "nn/kernels/window_wide.h"

namespace nn {

template <class V, int MaxPixels, int MaxRegisters>
void depthwiseWide(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                   const float* bias, const TensorShape& outShape, float* output) {
    using Vec = typename V::Vec;
    const int32_t channels = outShape.c;
    // The input's channel stride is the output's channel count.
    const TensorShape layer = {inShape.n, inShape.h, inShape.w, channels};
    const int64_t pixelStride = static_cast<int64_t>(p.strideX) * channels;
    ClippedWindow win{};
    float* y = output;
    auto block = [&](auto shape, int32_t ch, typename V::Mask lastMask) {
        using Block = decltype(shape);
        constexpr int P = Block::kPixels;
        constexpr int R = Block::kRegisters;
        Vec acc[P][R];
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < R; ++r) acc[0][r] = loadLanes<V, Block>(bias + ch + r * V::kLanes, r, lastMask);
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 1; px < P; ++px) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) acc[px][r] = acc[0][r];
        }
        for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
            for (int32_t kx = win.kxBegin; kx < win.kxEnd; ++kx) {
                const float* x = windowTap(input, layer, win, ky, kx) + ch;
                const float* w = weights + (ky * p.kernelW + kx) * channels + ch;
                Vec tapWeights[R];
                NN_UNROLL_REGISTER_BLOCK
                for (int r = 0; r < R; ++r) tapWeights[r] = loadLanes<V, Block>(w + r * V::kLanes, r, lastMask);
                NN_UNROLL_REGISTER_BLOCK
                for (int px = 0; px < P; ++px) {
                    NN_UNROLL_REGISTER_BLOCK
                    for (int r = 0; r < R; ++r) {
                        const Vec v = loadLanes<V, Block>(x + px * pixelStride + r * V::kLanes, r, lastMask);
                        acc[px][r] = V::add(acc[px][r], V::mul(v, tapWeights[r]));
                    }
                }
            }
        }
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 0; px < P; ++px) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) {
                storeLanes<V, Block>(y + px * channels + ch + r * V::kLanes, activate<V>(acc[px][r], p.activation),
                                     r, lastMask);
            }
        }
    };
    forWindowGroups<V, MaxPixels, MaxRegisters>(p, inShape, outShape, win, y, output, block);
}

}  // namespace nn
