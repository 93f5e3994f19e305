// Eight floats per register, for the AVX2 kernels: the operations the wide
// kernel templates use, under the names they use. Only files compiled for
// AVX2 include this. There is deliberately no fused multiply-add here: every
// product is rounded before it is added.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace nn {

struct Avx2Vector {
    using Vec = __m256;
    using Mask = __m256i;  // all-ones in lanes [0, n) of a partial register
    static constexpr int kLanes = 8;

    static Mask fullMask() { return _mm256_set1_epi32(-1); }
    static Mask firstLanes(int32_t n) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static Vec load(const float* p) { return _mm256_loadu_ps(p); }
    static Vec loadFirst(const float* p, Mask m) { return _mm256_maskload_ps(p, m); }
    static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
    static void storeFirst(float* p, Vec v, Mask m) { _mm256_maskstore_ps(p, m, v); }
    static Vec broadcast(float v) { return _mm256_set1_ps(v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) { return _mm256_div_ps(a, b); }
    // VMAXPS and VMINPS return the second operand when either is NaN or both
    // are zeros, as MAXPS and MINPS do; the activations rely on it.
    static Vec max(Vec a, Vec b) { return _mm256_max_ps(a, b); }
    static Vec min(Vec a, Vec b) { return _mm256_min_ps(a, b); }
    static Vec zero() { return _mm256_setzero_ps(); }
};

}  // namespace nn
