#pragma once

namespace bench {

// GFLOP/s of one core with separate vector multiplies and adds on the widest
// instruction set the CPU has (AVX-512 or AVX2), counting each multiply and
// each add as one floating-point operation per lane; 0 where neither runs.
struct Peak {
    const char* isa;
    double gflops;
};
Peak measurePeak();

}  // namespace bench
