// Bilinear resize for the wide vectors, included by resize_bilinear_avx2.cpp
// and resize_bilinear_avx512.cpp: two registers of channels per step, then
// one, then one masked register. The weights are the reference's
// single-precision values and every product and sum is taken in its order,
//   ((x00 (1-dy)) (1-dx) + (x01 (1-dy)) dx) + (x10 dy) (1-dx)) + (x11 dy) dx,
// so the results are identical.
#pragma once

#include <cstdint>

#include "nn/kernels/kernels.h"
#include "nn/kernels/register_block.h"
#include "nn/kernels/resize_bilinear.h"

namespace nn {

// The four factors, broadcast: 1-dy and dy multiply first, 1-dx and dx
// second, each the very float the reference multiplies by.
template <class V>
struct BilinearWeights {
    typename V::Vec keepY, dy, keepX, dx;
};

template <class V>
typename V::Vec blendWide(const BilinearWeights<V>& w, typename V::Vec v00, typename V::Vec v01, typename V::Vec v10,
                          typename V::Vec v11) {
    const typename V::Vec t00 = V::mul(V::mul(v00, w.keepY), w.keepX);
    const typename V::Vec t01 = V::mul(V::mul(v01, w.keepY), w.dx);
    const typename V::Vec t10 = V::mul(V::mul(v10, w.dy), w.keepX);
    const typename V::Vec t11 = V::mul(V::mul(v11, w.dy), w.dx);
    return V::add(V::add(V::add(t00, t01), t10), t11);
}

template <class V>
void resizeBilinearWide(const ResizeParams& p, const TensorShape& inShape, const float* input,
                        const TensorShape& outShape, float* output) {
    constexpr int32_t kLanes = V::kLanes;
    const int32_t channels = inShape.c;
    const float scaleY = bilinearScale(inShape.h, outShape.h, p.alignCorners);
    const float scaleX = bilinearScale(inShape.w, outShape.w, p.alignCorners);
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        const BilinearTaps row = bilinearTaps(oy, scaleY, inShape.h, p.halfPixelCenters);
        const float dy = row.fraction;
        const float keepY = 1.0f - dy;
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const BilinearTaps col = bilinearTaps(ox, scaleX, inShape.w, p.halfPixelCenters);
            const float dx = col.fraction;
            const float keepX = 1.0f - dx;
            const auto [x00, x01, x10, x11] = bilinearCorners(input, inShape.w, channels, row, col);
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            const BilinearWeights<V> w{V::broadcast(keepY), V::broadcast(dy), V::broadcast(keepX), V::broadcast(dx)};
            int32_t ch = 0;
            for (; ch + 2 * kLanes <= channels; ch += 2 * kLanes) {
                NN_UNROLL_REGISTER_BLOCK
                for (int32_t r = 0; r < 2; ++r) {
                    const int32_t c = ch + r * kLanes;
                    V::store(y + c,
                             blendWide<V>(w, V::load(x00 + c), V::load(x01 + c), V::load(x10 + c), V::load(x11 + c)));
                }
            }
            for (; ch + kLanes <= channels; ch += kLanes) {
                V::store(y + ch,
                         blendWide<V>(w, V::load(x00 + ch), V::load(x01 + ch), V::load(x10 + ch), V::load(x11 + ch)));
            }
            if (ch < channels) {
                const typename V::Mask m = V::firstLanes(channels - ch);
                V::storeFirst(y + ch,
                              blendWide<V>(w, V::loadFirst(x00 + ch, m), V::loadFirst(x01 + ch, m),
                                           V::loadFirst(x10 + ch, m), V::loadFirst(x11 + ch, m)),
                              m);
            }
        }
    }
}

}  // namespace nn
