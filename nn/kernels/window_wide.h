// The walk over output pixels shared by the wide window kernels (Conv2D and
// DepthwiseConv2D on AVX2 and AVX-512). Along each output row, up to
// MaxPixels neighbours whose windows all lie inside the input's columns go
// as one group that shares every weight load; a pixel whose window the left
// or right edge cuts goes alone, with its window clipped. Either way each
// pixel visits exactly its inside taps in the reference order, which is what
// lets the padding be skipped instead of multiplied by zero.
#pragma once

#include <cstdint>

#include "nn/kernels/clipped_window.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/wide_blocks.h"

namespace nn {

// Before each call of `body`, `win` holds the clipped window of the group's
// first pixel (the others are strideX input columns apart, with the same
// rows and, inside a group, all columns) and `y` that pixel's output.
template <class V, int MaxPixels, int MaxRegisters, class Body>
void forWindowGroups(const WindowParams& p, const TensorShape& inShape, const TensorShape& outShape,
                     ClippedWindow& win, float*& y, float* output, Body& body) {
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        int32_t ox = 0;
        while (ox < outShape.w) {
            win = clipWindow(p, inShape, oy, ox);
            y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * outShape.c;
            int32_t count = 1;
            if (ox + MaxPixels <= outShape.w && win.kxBegin == 0) {
                const ClippedWindow last = clipWindow(p, inShape, oy, ox + MaxPixels - 1);
                if (last.kxEnd == p.kernelW) count = MaxPixels;
            }
            forPixelGroup<V, MaxPixels, MaxRegisters>(count, outShape.c, body);
            ox += count;
        }
    }
}

}  // namespace nn
