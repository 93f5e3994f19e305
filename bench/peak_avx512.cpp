/*
 * Measures the AVX-512 peak; sixteen accumulators and two constants fit 32 registers.
 */
#include "bench/peak_loop.h"

namespace bench {

typedef float Vec16 __attribute__((vector_size(16 * sizeof(float))));

double peakGflopsAvx512() { return peakLoopGflops<Vec16, 16, 16>(); }

}  // namespace bench
