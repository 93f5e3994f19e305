// Pointwise (1x1, stride 1) Conv2D on SSE2. Input channel ci of a pixel is
// broadcast and multiplied into the contiguous weight row W'[ci][o..]; each
// output lane starts at its bias and adds the input channels in ascending
// order, each product rounded before the addition, so the results equal
// f32_conv1x1__scalar bit for bit, a folded residual Add included.
//
// f32_conv1x1__sse_4x8 computes four pixels by eight channels per step, so
// every weight load serves four pixels (8 accumulators, 2 weight registers
// and a broadcast fit the 16 XMM registers); the leftover channels go four
// at a time and then one at a time, the leftover pixels one by one (wider
// blocks, 4x12 or 6x8, measured no faster).
// f32_conv1x1__sse_u4 is the one-pixel, four-channel path on its own.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "nn/kernels/activation.h"
#include "nn/kernels/activation_sse.h"
#include "nn/kernels/kernels.h"
#include "nn/kernels/register_block.h"

namespace nn {
namespace {

struct PointwiseLayer {
    int32_t inC;
    int32_t outC;
    int32_t activation;
    const float* weights;
    const float* bias;
    const float* addend;  // the folded residual Add's other operand, or null
    bool addendFirst;
    int32_t addendActivation;
};

// Pixels [0, Pixels) starting at x / y (and `a` in the addend), output
// channels [o, o + 4 * Registers).
template <int Pixels, int Registers>
void pointwiseBlock(const PointwiseLayer& layer, const float* x, float* y, const float* a, int32_t o) {
    __m128 acc[Pixels][Registers];
    NN_UNROLL_REGISTER_BLOCK
    for (int px = 0; px < Pixels; ++px) {
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < Registers; ++r) acc[px][r] = _mm_loadu_ps(layer.bias + o + 4 * r);
    }
    const float* w = layer.weights + o;
    for (int32_t ci = 0; ci < layer.inC; ++ci) {
        __m128 weightRow[Registers];
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < Registers; ++r) weightRow[r] = _mm_loadu_ps(w + 4 * r);
        NN_UNROLL_REGISTER_BLOCK
        for (int px = 0; px < Pixels; ++px) {
            const __m128 v = _mm_set1_ps(x[px * layer.inC + ci]);
            NN_UNROLL_REGISTER_BLOCK
            for (int r = 0; r < Registers; ++r) {
                acc[px][r] = _mm_add_ps(acc[px][r], _mm_mul_ps(weightRow[r], v));
            }
        }
        w += layer.outC;
    }
    NN_UNROLL_REGISTER_BLOCK
    for (int px = 0; px < Pixels; ++px) {
        NN_UNROLL_REGISTER_BLOCK
        for (int r = 0; r < Registers; ++r) {
            const int64_t at = px * layer.outC + o + 4 * r;
            __m128 v = applyActivationSse(acc[px][r], layer.activation);
            if (a != nullptr) v = addResidualSse(v, _mm_loadu_ps(a + at), layer.addendFirst, layer.addendActivation);
            _mm_storeu_ps(y + at, v);
        }
    }
}

template <int Pixels>
void pointwiseTailChannel(const PointwiseLayer& layer, const float* x, float* y, const float* a, int32_t o) {
    NN_UNROLL_REGISTER_BLOCK
    for (int px = 0; px < Pixels; ++px) {
        float acc = layer.bias[o];
        for (int32_t ci = 0; ci < layer.inC; ++ci) acc += layer.weights[ci * layer.outC + o] * x[px * layer.inC + ci];
        acc = applyActivation(acc, layer.activation);
        if (a != nullptr) acc = addResidual(acc, a[px * layer.outC + o], layer.addendFirst, layer.addendActivation);
        y[px * layer.outC + o] = acc;
    }
}

// All output channels of Pixels consecutive pixels: blocks of
// 4 * WidestRegisters channels, then eight, then four, then single channels.
template <int Pixels, int WidestRegisters>
void pointwisePixels(const PointwiseLayer& layer, const float* x, float* y, const float* a) {
    int32_t o = 0;
    for (; o + 4 * WidestRegisters <= layer.outC; o += 4 * WidestRegisters) {
        pointwiseBlock<Pixels, WidestRegisters>(layer, x, y, a, o);
    }
    if constexpr (WidestRegisters > 2) {
        for (; o + 8 <= layer.outC; o += 8) pointwiseBlock<Pixels, 2>(layer, x, y, a, o);
    }
    if constexpr (WidestRegisters > 1) {
        for (; o + 4 <= layer.outC; o += 4) pointwiseBlock<Pixels, 1>(layer, x, y, a, o);
    }
    for (; o < layer.outC; ++o) pointwiseTailChannel<Pixels>(layer, x, y, a, o);
}

// Groups of Pixels pixels, then the leftover pixels one by one.
template <int Pixels, int WidestRegisters>
void pointwiseAllPixels(const WindowParams& p, const TensorShape& inShape, const float* input, const float* weights,
                        const float* bias, const TensorShape& outShape, float* output) {
    const PointwiseLayer layer{inShape.c, outShape.c, p.activation, weights, bias, p.addend, p.addendFirst,
                               p.addendActivation};
    const auto addendAt = [&](int64_t pixel) { return p.addend != nullptr ? p.addend + pixel * layer.outC : nullptr; };
    const int64_t pixelCount = static_cast<int64_t>(outShape.h) * outShape.w;
    int64_t pixel = 0;
    for (; pixel + Pixels <= pixelCount; pixel += Pixels) {
        pointwisePixels<Pixels, WidestRegisters>(layer, input + pixel * layer.inC, output + pixel * layer.outC,
                                                 addendAt(pixel));
    }
    for (; pixel < pixelCount; ++pixel) {
        pointwisePixels<1, WidestRegisters>(layer, input + pixel * layer.inC, output + pixel * layer.outC,
                                            addendAt(pixel));
    }
}

}  // namespace

void f32_conv1x1__sse_u4(const WindowParams& p, const TensorShape& inShape, const float* input,
                         const float* weights, const float* bias, const TensorShape& outShape,
                         float* output) {
    pointwiseAllPixels<1, 1>(p, inShape, input, weights, bias, outShape, output);
}

void f32_conv1x1__sse_4x8(const WindowParams& p, const TensorShape& inShape, const float* input,
                          const float* weights, const float* bias, const TensorShape& outShape,
                          float* output) {
    pointwiseAllPixels<4, 2>(p, inShape, input, weights, bias, outShape, output);
}

}  // namespace nn

#endif  // __SSE2__
