// Source positions of a bilinear resize, shared by its plain and SIMD forms.
#pragma once

#include <cmath>
#include <cstdint>

namespace nn {

// Input extent per output step, in single precision. With align corners the
// first and last samples of both grids coincide.
inline float bilinearScale(int32_t inSize, int32_t outSize, bool alignCorners) {
    if (alignCorners && outSize > 1) return static_cast<float>(inSize - 1) / static_cast<float>(outSize - 1);
    return static_cast<float>(inSize) / static_cast<float>(outSize);
}

// The two input rows (or columns) an output row blends and the weight of the
// upper one. The fraction is measured from the clamped lower neighbour and
// not clamped itself: at the top edge with half-pixel centres it is negative
// (-0.25 for a two-fold enlargement), which extrapolates from the one row
// that is there with weights 1.25 and -0.25.
struct BilinearTaps {
    int32_t lower;
    int32_t upper;
    float fraction;
};

inline BilinearTaps bilinearTaps(int32_t outPos, float scale, int32_t inSize, bool halfPixelCenters) {
    const float source = halfPixelCenters ? (static_cast<float>(outPos) + 0.5f) * scale - 0.5f
                                          : static_cast<float>(outPos) * scale;
    const float below = std::floor(source);
    const float above = std::ceil(source);
    BilinearTaps taps;
    taps.lower = below > 0.0f ? static_cast<int32_t>(below) : 0;
    // Only align corners combined with half-pixel centres can reach past the
    // last row; clamping there too keeps every read inside the input.
    if (taps.lower > inSize - 1) taps.lower = inSize - 1;
    taps.upper = above < static_cast<float>(inSize - 1) ? static_cast<int32_t>(above) : inSize - 1;
    taps.fraction = source - static_cast<float>(taps.lower);
    return taps;
}

// The four input pixels an output pixel blends: rows lower/upper, columns
// lower/upper.
struct BilinearCorners {
    const float* x00;
    const float* x01;
    const float* x10;
    const float* x11;
};

inline BilinearCorners bilinearCorners(const float* input, int32_t inWidth, int32_t channels,
                                       const BilinearTaps& row, const BilinearTaps& col) {
    auto pixel = [&](int32_t y, int32_t x) { return input + (static_cast<int64_t>(y) * inWidth + x) * channels; };
    return {pixel(row.lower, col.lower), pixel(row.lower, col.upper), pixel(row.upper, col.lower),
            pixel(row.upper, col.upper)};
}

}  // namespace nn
