#pragma once

namespace bench {

// GFLOP/s of one core with separate AVX-512 multiplies and adds, counting
// each multiply and each add as one floating-point operation per lane.
double measurePeakGflops();

}  // namespace bench
