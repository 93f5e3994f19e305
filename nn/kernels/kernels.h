// The op kernels of the inference runtime and the one list of their variants.
//
// Every kernel is a free function over NHWC float tensors: a small params
// record, the shapes and raw pointers. The plain (`__scalar`) version of each
// op is its definition; the SIMD versions beside it must give bit-identical
// results, so they keep every output element's accumulation order and round
// every product to single precision before adding it (no fused multiply-add).
// Kernels allocate nothing and check nothing: the tables they run were
// checked, or trusted, when the network was loaded.
#pragma once

#include <cstdint>

#include "nn/kernels/isa.h"
#include "nn/model.h"

namespace nn {

inline int64_t elementCount(const TensorShape& s) {
    return static_cast<int64_t>(s.n) * s.h * s.w * s.c;
}

// Zero rows (or columns) a Same-padded window adds before the input. An odd
// total puts the extra one after the input, where the bounds test skips it.
inline int32_t samePaddingBefore(int32_t kernel, int32_t stride, int32_t outSize, int32_t inSize) {
    const int32_t total = kernel + stride * (outSize - 1) - inSize;
    return total > 0 ? total >> 1 : 0;
}

// The transposed convolution crops from the scattered extent instead.
inline int32_t transposePaddingBefore(int32_t kernel, int32_t stride, int32_t inSize, int32_t outSize) {
    const int32_t total = kernel + stride * (inSize - 1) - outSize;
    return total > 0 ? total >> 1 : 0;
}

// Convolutions and pools: the sliding window and the fused activation.
struct WindowParams {
    int32_t strideX = 1;
    int32_t strideY = 1;
    int32_t padTop = 0;
    int32_t padLeft = 0;
    int32_t kernelH = 1;
    int32_t kernelW = 1;
    int32_t activation = kActNone;
    // Pointwise convolutions only: the residual Add that consumed the
    // convolution's result, finished in the same pass. Each stored value v
    // (after `activation`) becomes v + addend, or addend + v when the addend
    // was the Add's first operand, then gets the Add's own activation, each
    // step rounded as the stand-alone Add would. `addend` has the output's
    // shape and never overlaps it; null: no Add.
    const float* addend = nullptr;
    bool addendFirst = false;
    int32_t addendActivation = kActNone;
};

// Add and Mul: each operand holds either `count` elements or one value per
// channel, repeated over every pixel.
struct BinaryParams {
    int64_t count = 0;     // output elements
    int64_t channels = 0;  // output channels
    int64_t aCount = 0;
    int64_t bCount = 0;
    int32_t activation = kActNone;
};

struct ResizeParams {
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

struct PadParams {
    int32_t rowsBefore = 0;
    int32_t columnsBefore = 0;
    int32_t channelsBefore = 0;
};

struct ConcatParams {
    int32_t axis = 3;  // 3 interleaves channels per pixel; anything else appends B after A
};

// One signature per family of variants. Conv2D weights are [kh][kw][inC][outC],
// depthwise weights [kh][kw][C], transposed-convolution weights [outC][kh][kw][inC].
using ConvKernel = void(const WindowParams& params, const TensorShape& inShape, const float* input,
                        const float* weights, const float* bias, const TensorShape& outShape,
                        float* output);
using PoolKernel = void(const WindowParams& params, const TensorShape& inShape, const float* input,
                        const TensorShape& outShape, float* output);
using GlobalPoolKernel = void(const TensorShape& inShape, const float* input, float* output);
using UnaryKernel = void(int64_t count, const float* input, float* output);
using BinaryKernel = void(const BinaryParams& params, const float* a, const float* b, float* output);
using ResizeKernel = void(const ResizeParams& params, const TensorShape& inShape, const float* input,
                          const TensorShape& outShape, float* output);
using PadKernel = void(const PadParams& params, const TensorShape& inShape, const float* input,
                       const TensorShape& outShape, float* output);
using ReshapeKernel = void(int64_t inCount, const float* input, int64_t outCount, float* output);
using ConcatKernel = void(const ConcatParams& params, const TensorShape& aShape, const float* a,
                          const TensorShape& bShape, const float* b, float* output);

#if defined(__SSE2__)
#define NN_IF_SSE2(entry) entry
#else
#define NN_IF_SSE2(entry)
#endif

// The AVX2 and AVX-512 variants are compiled with per-file instruction-set
// flags on x86-64 only, and chosen at run time from the CPU's features.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NN_IF_X86_64(entry) entry
#else
#define NN_IF_X86_64(entry)
#endif

// Every kernel variant: X(family, kernel type, function, ISA). Within a family
// the plain reference comes first and the fastest variant last; a network
// dispatches to the last one its CPU can run, the tests compare every other
// one against the first, and the benchmarks time the convolution families'
// variants side by side.
#define NN_KERNEL_VARIANTS(X)                                                            \
    X(conv2d, ConvKernel, f32_conv2d__scalar, Scalar)                                    \
    NN_IF_SSE2(X(conv2d, ConvKernel, f32_conv2d__sse_u8, Sse2))                          \
    NN_IF_SSE2(X(conv2d, ConvKernel, f32_conv2d__sse_u16, Sse2))                         \
    NN_IF_X86_64(X(conv2d, ConvKernel, f32_conv2d__avx2_4x16, Avx2))                     \
    NN_IF_X86_64(X(conv2d, ConvKernel, f32_conv2d__avx512_4x64, Avx512))                 \
    NN_IF_X86_64(X(conv2d, ConvKernel, f32_conv2d__avx512_by_width, Avx512))             \
    X(conv1x1, ConvKernel, f32_conv1x1__scalar, Scalar)                                  \
    NN_IF_SSE2(X(conv1x1, ConvKernel, f32_conv1x1__sse_u4, Sse2))                        \
    NN_IF_SSE2(X(conv1x1, ConvKernel, f32_conv1x1__sse_4x8, Sse2))                       \
    NN_IF_X86_64(X(conv1x1, ConvKernel, f32_conv1x1__avx2_5x16, Avx2))                   \
    NN_IF_X86_64(X(conv1x1, ConvKernel, f32_conv1x1__avx2_by_width, Avx2))               \
    NN_IF_X86_64(X(conv1x1, ConvKernel, f32_conv1x1__avx512_6x64, Avx512))               \
    NN_IF_X86_64(X(conv1x1, ConvKernel, f32_conv1x1__avx512_by_width, Avx512))           \
    X(dwconv2d, ConvKernel, f32_dwconv2d__scalar, Scalar)                                \
    NN_IF_SSE2(X(dwconv2d, ConvKernel, f32_dwconv2d__sse_u8, Sse2))                      \
    NN_IF_SSE2(X(dwconv2d, ConvKernel, f32_dwconv2d__sse_2x8, Sse2))                     \
    NN_IF_X86_64(X(dwconv2d, ConvKernel, f32_dwconv2d__avx2_4x16, Avx2))                 \
    NN_IF_X86_64(X(dwconv2d, ConvKernel, f32_dwconv2d__avx512_4x32, Avx512))             \
    NN_IF_X86_64(X(dwconv2d, ConvKernel, f32_dwconv2d__avx512_by_width, Avx512))         \
    X(transposeConv2d, ConvKernel, f32_transpose_conv2d__scalar, Scalar)                 \
    NN_IF_SSE2(X(transposeConv2d, ConvKernel, f32_transpose_conv2d__sse_u4, Sse2))       \
    NN_IF_X86_64(X(transposeConv2d, ConvKernel, f32_transpose_conv2d__avx512_u16, Avx512)) \
    X(hardSwish, UnaryKernel, f32_hardswish__scalar, Scalar)                             \
    NN_IF_SSE2(X(hardSwish, UnaryKernel, f32_hardswish__sse_u8, Sse2))                   \
    NN_IF_X86_64(X(hardSwish, UnaryKernel, f32_hardswish__avx2_u4, Avx2))                \
    NN_IF_X86_64(X(hardSwish, UnaryKernel, f32_hardswish__avx512_u4, Avx512))            \
    X(relu, UnaryKernel, f32_relu__scalar, Scalar)                                       \
    NN_IF_SSE2(X(relu, UnaryKernel, f32_relu__sse_u8, Sse2))                             \
    NN_IF_X86_64(X(relu, UnaryKernel, f32_relu__avx2_u4, Avx2))                          \
    NN_IF_X86_64(X(relu, UnaryKernel, f32_relu__avx512_u4, Avx512))                      \
    X(relu6, UnaryKernel, f32_relu6__scalar, Scalar)                                     \
    NN_IF_SSE2(X(relu6, UnaryKernel, f32_relu6__sse_u8, Sse2))                           \
    NN_IF_X86_64(X(relu6, UnaryKernel, f32_relu6__avx2_u4, Avx2))                        \
    NN_IF_X86_64(X(relu6, UnaryKernel, f32_relu6__avx512_u4, Avx512))                    \
    X(sigmoid, UnaryKernel, f32_sigmoid__scalar, Scalar)                                 \
    NN_IF_SSE2(X(sigmoid, UnaryKernel, f32_sigmoid__sse_u4, Sse2))                       \
    X(add, BinaryKernel, f32_add__scalar, Scalar)                                        \
    NN_IF_SSE2(X(add, BinaryKernel, f32_add__sse_u4, Sse2))                              \
    NN_IF_X86_64(X(add, BinaryKernel, f32_add__avx2_u4, Avx2))                           \
    NN_IF_X86_64(X(add, BinaryKernel, f32_add__avx512_u4, Avx512))                       \
    X(mul, BinaryKernel, f32_mul__scalar, Scalar)                                        \
    NN_IF_SSE2(X(mul, BinaryKernel, f32_mul__sse_u4, Sse2))                              \
    NN_IF_X86_64(X(mul, BinaryKernel, f32_mul__avx2_u4, Avx2))                           \
    NN_IF_X86_64(X(mul, BinaryKernel, f32_mul__avx512_u4, Avx512))                       \
    X(globalAveragePool, GlobalPoolKernel, f32_global_avgpool__scalar, Scalar)           \
    NN_IF_SSE2(X(globalAveragePool, GlobalPoolKernel, f32_global_avgpool__sse_u8, Sse2)) \
    NN_IF_X86_64(X(globalAveragePool, GlobalPoolKernel, f32_global_avgpool__avx2_u4, Avx2)) \
    NN_IF_X86_64(X(globalAveragePool, GlobalPoolKernel, f32_global_avgpool__avx512_u4, Avx512)) \
    X(maxPool2d, PoolKernel, f32_maxpool2d__scalar, Scalar)                              \
    NN_IF_SSE2(X(maxPool2d, PoolKernel, f32_maxpool2d__sse_u4, Sse2))                    \
    X(averagePool2d, PoolKernel, f32_avgpool2d__scalar, Scalar)                          \
    X(resizeNearest, ResizeKernel, f32_resize_nearest__scalar, Scalar)                   \
    X(resizeBilinear, ResizeKernel, f32_resize_bilinear__scalar, Scalar)                 \
    NN_IF_SSE2(X(resizeBilinear, ResizeKernel, f32_resize_bilinear__sse_u4, Sse2))       \
    NN_IF_X86_64(X(resizeBilinear, ResizeKernel, f32_resize_bilinear__avx2_u2, Avx2))    \
    NN_IF_X86_64(X(resizeBilinear, ResizeKernel, f32_resize_bilinear__avx512_u2, Avx512)) \
    X(pad, PadKernel, f32_pad__scalar, Scalar)                                           \
    X(pad, PadKernel, f32_pad__scalar_border, Scalar)                                    \
    X(reshape, ReshapeKernel, f32_reshape__scalar, Scalar)                               \
    X(concat, ConcatKernel, f32_concat__scalar, Scalar)

#define NN_DECLARE_KERNEL(family, Type, name, isa) Type name;
NN_KERNEL_VARIANTS(NN_DECLARE_KERNEL)
#undef NN_DECLARE_KERNEL

// One kernel per family, as a network calls them.
struct KernelSet {
    ConvKernel* conv2d = nullptr;
    ConvKernel* conv1x1 = nullptr;
    ConvKernel* dwconv2d = nullptr;
    ConvKernel* transposeConv2d = nullptr;
    UnaryKernel* hardSwish = nullptr;
    UnaryKernel* relu = nullptr;
    UnaryKernel* relu6 = nullptr;
    UnaryKernel* sigmoid = nullptr;
    BinaryKernel* add = nullptr;
    BinaryKernel* mul = nullptr;
    GlobalPoolKernel* globalAveragePool = nullptr;
    PoolKernel* maxPool2d = nullptr;
    PoolKernel* averagePool2d = nullptr;
    ResizeKernel* resizeNearest = nullptr;
    ResizeKernel* resizeBilinear = nullptr;
    PadKernel* pad = nullptr;
    ReshapeKernel* reshape = nullptr;
    ConcatKernel* concat = nullptr;
};

// The plain definitions: the first variant of every family.
constexpr KernelSet referenceKernels() {
    KernelSet set{};
#define NN_TAKE_FIRST(family, Type, name, isa) \
    if (set.family == nullptr) set.family = &name;
    NN_KERNEL_VARIANTS(NN_TAKE_FIRST)
#undef NN_TAKE_FIRST
    return set;
}

// The last variant of every family that needs no more than `widest`: the
// fastest a CPU with that instruction set can run.
constexpr KernelSet kernelsFor(Isa widest) {
    KernelSet set{};
#define NN_TAKE_LAST(family, Type, name, isa) \
    if (Isa::isa <= widest) set.family = &name;
    NN_KERNEL_VARIANTS(NN_TAKE_LAST)
#undef NN_TAKE_LAST
    return set;
}

}  // namespace nn
