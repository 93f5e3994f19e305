// Conv2D for the wide vectors, included by conv2d_avx2.cpp and
// conv2d_avx512.cpp. A group of neighbouring output pixels by registers of
// output channels keeps its accumulators in registers over the whole window,
// so each weight load serves every pixel of the group and the pixels'
// additions overlap instead of waiting on one another. Every lane starts at
// its bias and adds its inside taps in the reference order (rows, columns,
// input channels ascending), each product rounded before the addition, so
// the results equal f32_conv2d__scalar bit for bit.
#pragma once

#include <cstdint>

#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"
#include "nn/kernels/window_wide.h"

namespace nn {

template <class V, int MaxPixels, int MaxRegisters>
void convolveWide(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                  const float* bias, const TensorShape& outShape, float* output) {
    using Vec = typename V::Vec;
    const int32_t inC = inShape.c;
    const int32_t outC = outShape.c;
    const int64_t pixelStride = static_cast<int64_t>(p.strideX) * inC;
    ClippedWindow win{};
    float* y = output;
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
        // Within one kernel row the inside columns' input pixels are
        // adjacent, and so are their weight rows: (kx, ci) in the reference
        // order is one run of (kxEnd - kxBegin) * inC values, which a stem
        // with three input channels walks as one loop instead of three.
        const int32_t rowRun = (win.kxEnd - win.kxBegin) * inC;
        for (int32_t ky = win.kyBegin; ky < win.kyEnd; ++ky) {
            const float* x = windowTap(input, inShape, win, ky, win.kxBegin);
            const float* w = weights + static_cast<int64_t>(ky * p.kernelW + win.kxBegin) * inC * outC + o;
            for (int32_t j = 0; j < rowRun; ++j) {
                Vec row[R];
                NN_UNROLL_REGISTER_BLOCK
                for (int r = 0; r < R; ++r) row[r] = loadLanes<V, Block>(w + r * V::kLanes, r, lastMask);
                NN_UNROLL_REGISTER_BLOCK
                for (int px = 0; px < P; ++px) {
                    const Vec v = V::broadcast(x[px * pixelStride + j]);
                    NN_UNROLL_REGISTER_BLOCK
                    for (int r = 0; r < R; ++r) acc[px][r] = V::add(acc[px][r], V::mul(row[r], v));
                }
                w += outC;
            }
        }
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 0; px < P; ++px) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) {
                storeLanes<V, Block>(y + px * outC + o + r * V::kLanes, activate<V>(acc[px][r], p.activation), r,
                                     lastMask);
            }
        }
    };
    forWindowGroups<V, MaxPixels, MaxRegisters>(p, inShape, outShape, win, y, output, block);
}

}  // namespace nn
