// Element-by-element ops for the wide vectors (AVX2, AVX-512), included by
// the *_avx2.cpp and *_avx512.cpp files of Relu, Relu6, HardSwish, Add and
// Mul. Four registers per step, then one, then one masked register for the
// last elements: the masked lanes go through the same vector operations, so
// there is no scalar tail whose results could differ. The vector forms use
// the operand orders of activation_sse.h, which give the scalar results for
// -0 and NaN, and round each step as the scalar formulas do.
#pragma once

#include <cstdint>

#include "nn/kernels/binary.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"

namespace nn {

// y[i] = op(x[i]) for i in [0, count).
template <class V, class Op>
void mapWide(int64_t count, const float* input, float* output, Op op) {
    constexpr int64_t kLanes = V::kLanes;
    int64_t i = 0;
    for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
        const typename V::Vec v0 = op(V::load(input + i));
        const typename V::Vec v1 = op(V::load(input + i + kLanes));
        const typename V::Vec v2 = op(V::load(input + i + 2 * kLanes));
        const typename V::Vec v3 = op(V::load(input + i + 3 * kLanes));
        V::store(output + i, v0);
        V::store(output + i + kLanes, v1);
        V::store(output + i + 2 * kLanes, v2);
        V::store(output + i + 3 * kLanes, v3);
    }
    for (; i + kLanes <= count; i += kLanes) V::store(output + i, op(V::load(input + i)));
    if (i < count) {
        const typename V::Mask last = V::firstLanes(static_cast<int32_t>(count - i));
        V::storeFirst(output + i, op(V::loadFirst(input + i, last)), last);
    }
}

// y[i] = activation(combine(a[i], b[i])) over one run of `length` elements.
template <class V, class Combine>
void combineRunWide(int64_t length, const float* a, const float* b, float* y, int32_t activation, Combine combine) {
    constexpr int64_t kLanes = V::kLanes;
    int64_t i = 0;
    for (; i + 4 * kLanes <= length; i += 4 * kLanes) {
        typename V::Vec v[4];
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < 4; ++r) {
            v[r] = activate<V>(combine(V::load(a + i + r * kLanes), V::load(b + i + r * kLanes)), activation);
        }
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < 4; ++r) V::store(y + i + r * kLanes, v[r]);
    }
    for (; i + kLanes <= length; i += kLanes) {
        V::store(y + i, activate<V>(combine(V::load(a + i), V::load(b + i)), activation));
    }
    if (i < length) {
        const typename V::Mask last = V::firstLanes(static_cast<int32_t>(length - i));
        const typename V::Vec v = combine(V::loadFirst(a + i, last), V::loadFirst(b + i, last));
        V::storeFirst(y + i, activate<V>(v, activation), last);
    }
}

// Add and Mul, row by row as the SSE path walks them.
template <class V, class Combine>
void combineWide(const BinaryParams& p, const float* a, const float* b, float* output, Combine combine) {
    forEachBinaryRow(p, a, b, output, [&](int64_t rowLength, const float* x, const float* z, float* y) {
        combineRunWide<V>(rowLength, x, z, y, p.activation, combine);
    });
}

}  // namespace nn
