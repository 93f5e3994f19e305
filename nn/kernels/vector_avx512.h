// Sixteen floats per register, for the AVX-512 kernels: the operations the
// wide kernel templates use, under the names they use. Only files compiled
// for AVX-512 include this. There is deliberately no fused multiply-add here:
// every product is rounded before it is added.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace nn {

struct Avx512Vector {
    using Vec = __m512;
    using Mask = __mmask16;  // lanes [0, n) of a partial register
    static constexpr int kLanes = 16;

    static Mask fullMask() { return static_cast<Mask>(0xFFFF); }
    static Mask firstLanes(int32_t n) { return static_cast<Mask>((1u << n) - 1u); }
    static Vec load(const float* p) { return _mm512_loadu_ps(p); }
    static Vec loadFirst(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
    static void store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
    static void storeFirst(float* p, Vec v, Mask m) { _mm512_mask_storeu_ps(p, m, v); }
    static Vec broadcast(float v) { return _mm512_set1_ps(v); }
    static Vec add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) { return _mm512_div_ps(a, b); }
    // VMAXPS and VMINPS return the second operand when either is NaN or both
    // are zeros, as MAXPS and MINPS do; the activations rely on it.
    static Vec max(Vec a, Vec b) { return _mm512_max_ps(a, b); }
    static Vec min(Vec a, Vec b) { return _mm512_min_ps(a, b); }
    static Vec zero() { return _mm512_setzero_ps(); }
};

}  // namespace nn
