// Bilinear resize on SSE2, four channels per step with a scalar tail. The
// weights are the same single-precision values as in the reference and every
// product and sum is taken in the same order, so the results are identical.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/kernels.h"
#include "nn/kernels/resize_bilinear.h"

namespace nn {

// For each output pixel, picks the two input rows and two input columns around its source position
// and sums those four pixels, weighted, channel by channel. Row taps are found once per output
// row, column taps again for each pixel. The channel count comes from the input shape and also
// spaces the output pixels, so both shapes must agree on it.
void f32_resize_bilinear__sse_u4(const ResizeParams& p, const TensorShape& inShape, const float* input,
                                 const TensorShape& outShape, float* output) {
    const int32_t channels = inShape.c;
    const float scaleY = bilinearScale(inShape.h, outShape.h, p.alignCorners);
    const float scaleX = bilinearScale(inShape.w, outShape.w, p.alignCorners);
    for (int32_t oy = 0; oy < outShape.h; ++oy) {
        // Enlarging 4 rows to 8 with half-pixel centres, row 7 has source 3.25: both taps clamp to
        // row 3, weighted 0.75 and 0.25.
        const BilinearTaps row = bilinearTaps(oy, scaleY, inShape.h, p.halfPixelCenters);
        const float dy = row.fraction;
        const float keepY = 1.0f - dy;
        for (int32_t ox = 0; ox < outShape.w; ++ox) {
            const BilinearTaps col = bilinearTaps(ox, scaleX, inShape.w, p.halfPixelCenters);
            const float dx = col.fraction;
            const float keepX = 1.0f - dx;
            const auto [x00, x01, x10, x11] = bilinearCorners(input, inShape.w, channels, row, col);
            // Widening oy first keeps the whole index in 64 bits.
            float* y = output + (static_cast<int64_t>(oy) * outShape.w + ox) * channels;
            const __m128 vKeepY = _mm_set1_ps(keepY);
            const __m128 vKeepX = _mm_set1_ps(keepX);
            const __m128 vDy = _mm_set1_ps(dy);
            const __m128 vDx = _mm_set1_ps(dx);
            int32_t ch = 0;
            for (; ch + 4 <= channels; ch += 4) {
                // Row weight first, then column weight: multiplying the two weights together
                // beforehand could round differently.
                const __m128 t00 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x00 + ch), vKeepY), vKeepX);
                const __m128 t01 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x01 + ch), vKeepY), vDx);
                const __m128 t10 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x10 + ch), vDy), vKeepX);
                const __m128 t11 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x11 + ch), vDy), vDx);
                // Summed left to right like the scalar tail; adding in pairs could change the last
                // bit.
                _mm_storeu_ps(y + ch, _mm_add_ps(_mm_add_ps(_mm_add_ps(t00, t01), t10), t11));
            }
            // With 6 channels, the vector loop writes 0 to 3 and this one 4 and 5.
            for (; ch < channels; ++ch) {
                y[ch] = x00[ch] * keepY * keepX + x01[ch] * keepY * dx + x10[ch] * dy * keepX + x11[ch] * dy * dx;
            }
        }
    }
}

}  // namespace nn

#endif  // __SSE2__
