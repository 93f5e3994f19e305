// The window of one output pixel clipped to the input, shared by the SIMD
// window kernels: the taps it leaves out are exactly those the plain kernels
// skip one by one with their bounds test, so iterating the clipped range
// visits the same taps in the same order without a test per tap.
//
// The helpers have internal linkage because files compiled with different
// instruction-set flags include them: a shared out-of-line copy could carry
// AVX-512 instructions into the SSE2 path.
#pragma once

#include <cstdint>

#include "nn/kernels/kernels.h"

namespace nn {

struct ClippedWindow {
    int32_t firstY;  // input row of kernel row 0 (negative inside the top padding)
    int32_t firstX;  // input column of kernel column 0
    int32_t kyBegin, kyEnd;
    int32_t kxBegin, kxEnd;
};

static inline ClippedWindow clipWindow(const WindowParams& p, const TensorShape& inShape, int32_t oy, int32_t ox) {
    ClippedWindow win;
    win.firstY = oy * p.strideY - p.padTop;
    win.firstX = ox * p.strideX - p.padLeft;
    win.kyBegin = win.firstY < 0 ? -win.firstY : 0;
    win.kyEnd = inShape.h - win.firstY < p.kernelH ? inShape.h - win.firstY : p.kernelH;
    win.kxBegin = win.firstX < 0 ? -win.firstX : 0;
    win.kxEnd = inShape.w - win.firstX < p.kernelW ? inShape.w - win.firstX : p.kernelW;
    return win;
}

// Start of input pixel (firstY + ky, firstX + kx), for a tap inside the window.
static inline const float* windowTap(const float* input, const TensorShape& inShape, const ClippedWindow& win, int32_t ky,
                              int32_t kx) {
    return input + (static_cast<int64_t>(win.firstY + ky) * inShape.w + (win.firstX + kx)) * inShape.c;
}

}  // namespace nn
