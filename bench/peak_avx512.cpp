// The machine's single-core floating-point peak as our kernels can reach it:
// AVX-512 multiplies and adds issued separately (no fused multiply-add), on
// enough independent accumulators to hide the adds' latency.
#include "bench/peak.h"

#include <immintrin.h>

#include <chrono>

namespace bench {

double measurePeakGflops() {
    constexpr int kAccumulators = 16;
    constexpr int64_t kIterations = 20'000'000;
    __m512 acc[kAccumulators];
    for (int a = 0; a < kAccumulators; ++a) acc[a] = _mm512_set1_ps(static_cast<float>(a));
    const __m512 factor = _mm512_set1_ps(0.999999f);
    const __m512 step = _mm512_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kIterations; ++i) {
#pragma GCC unroll 16
        for (int a = 0; a < kAccumulators; ++a) acc[a] = _mm512_add_ps(_mm512_mul_ps(acc[a], factor), step);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keep the results alive so the loop cannot be dropped.
    float lanes[16];
    volatile float sink = 0.0f;
    for (int a = 0; a < kAccumulators; ++a) {
        _mm512_storeu_ps(lanes, acc[a]);
        sink = sink + lanes[a];
    }
    // 16 lanes, one multiply and one add each, per accumulator and iteration.
    return static_cast<double>(kIterations) * kAccumulators * 16 * 2 / seconds / 1e9;
}

}  // namespace bench
