// The single-core floating-point peak as our kernels can reach it: vector
// multiplies and adds issued separately (the files including this build
// with -ffp-contract=off), on enough independent accumulators to hide the
// adds' latency. Written once with GCC's vector extensions; each including
// file compiles it for one instruction set.
#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

// Vec: a GCC vector of Lanes floats; Accumulators of them stay in registers
// beside the two constants (AVX2 has 16 vector registers, AVX-512 32).
template <class Vec, int Lanes, int Accumulators>
double peakLoopGflops() {
    constexpr int kAccumulators = Accumulators;
    constexpr int64_t kIterations = 20'000'000;
    Vec acc[kAccumulators];
    for (int a = 0; a < kAccumulators; ++a) acc[a] = Vec{} + static_cast<float>(a);
    const Vec factor = Vec{} + 0.999999f;
    const Vec step = Vec{} + 1e-7f;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kIterations; ++i) {
#pragma GCC unroll 16
        for (int a = 0; a < kAccumulators; ++a) acc[a] = acc[a] * factor + step;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keep the results alive so the loop cannot be dropped.
    volatile float sink = 0.0f;
    for (int a = 0; a < kAccumulators; ++a) sink = sink + acc[a][a % Lanes];
    // One multiply and one add per lane, accumulator and iteration.
    return static_cast<double>(kIterations) * kAccumulators * Lanes * 2 / seconds / 1e9;
}

}  // namespace bench
