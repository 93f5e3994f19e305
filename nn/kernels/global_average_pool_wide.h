// GlobalAveragePool for the wide vectors, included by
// global_average_pool_avx2.cpp and global_average_pool_avx512.cpp. Blocks
// of up to four registers of channels are summed over all pixels in
// registers, the last register masked. Every lane starts at zero and adds
// the pixels in row-major order, then is divided by the pixel count, as
// f32_global_avgpool__scalar does, so the results are its bits.
#pragma once

#include <cstdint>

#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"

namespace nn {

template <class V>
void globalAveragePoolWide(const TensorShape& inShape, const float* input, float* output) {
    using Vec = typename V::Vec;
    const int32_t channels = inShape.c;
    const int64_t pixelCount = static_cast<int64_t>(inShape.h) * inShape.w;
    const Vec divisor = V::broadcast(static_cast<float>(pixelCount));
    auto block = [&](auto shape, int32_t first, typename V::Mask lastMask) {
        using Block = decltype(shape);
        constexpr int R = Block::kRegisters;
        Vec sum[R];
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < R; ++r) sum[r] = V::zero();
        const float* x = input + first;
        for (int64_t pixel = 0; pixel < pixelCount; ++pixel, x += channels) {
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < R; ++r) sum[r] = V::add(sum[r], loadLanes<V, Block>(x + r * V::kLanes, r, lastMask));
        }
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < R; ++r) storeLanes<V, Block>(output + first + r * V::kLanes, V::div(sum[r], divisor), r, lastMask);
    };
    forChannelBlocks<V, 1, 4>(channels, block);
}

}  // namespace nn
