// The element walk shared by Add and Mul. Each operand holds either the
// output's element count or one value per output channel (a 1x1x1xC tensor
// broadcast over every pixel); either may be the small one.
#pragma once

#include "nn/kernels/activation.h"
#include "nn/kernels/kernels.h"

namespace nn {

template <typename Combine>
void combineElements(const BinaryParams& p, const float* a, const float* b, float* output, Combine combine) {
    const bool aIsFull = p.aCount == p.count;
    const bool bIsFull = p.bCount == p.count;
    // An empty output never reaches a remainder by zero channels.
    for (int64_t i = 0; i < p.count; ++i) {
        const float x = aIsFull ? a[i] : a[i % p.channels];
        const float z = bIsFull ? b[i] : b[i % p.channels];
        output[i] = applyActivation(combine(x, z), p.activation);
    }
}

// The vector paths walk in rows: two full operands are one run; with a
// per-channel operand the walk goes pixel by pixel, so its values are one
// contiguous run each time. runRow(length, x, z, y) combines one row.
template <typename RunRow>
void forEachBinaryRow(const BinaryParams& p, const float* a, const float* b, float* output, RunRow runRow) {
    if (p.count <= 0) return;
    const bool aIsFull = p.aCount == p.count;
    const bool bIsFull = p.bCount == p.count;
    const int64_t rowLength = aIsFull && bIsFull ? p.count : p.channels;
    const int64_t rows = p.count / rowLength;
    for (int64_t row = 0; row < rows; ++row) {
        runRow(rowLength, aIsFull ? a + row * rowLength : a, bIsFull ? b + row * rowLength : b,
               output + row * rowLength);
    }
}

}  // namespace nn

#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation_sse.h"

namespace nn {

template <typename CombineSse, typename Combine>
void combineElementsSse(const BinaryParams& p, const float* a, const float* b, float* output,
                        CombineSse combineSse, Combine combine) {
    forEachBinaryRow(p, a, b, output, [&](int64_t rowLength, const float* x, const float* z, float* y) {
        int64_t i = 0;
        for (; i + 4 <= rowLength; i += 4) {
            const __m128 combined = combineSse(_mm_loadu_ps(x + i), _mm_loadu_ps(z + i));
            _mm_storeu_ps(y + i, applyActivationSse(combined, p.activation));
        }
        for (; i < rowLength; ++i) y[i] = applyActivation(combine(x[i], z[i]), p.activation);
    });
}

}  // namespace nn

#endif  // __SSE2__
