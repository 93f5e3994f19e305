/*
 * Measures the AVX2 peak; twelve accumulators and two constants fit sixteen registers.
 */
#include "bench/peak_loop.h"

namespace bench {

typedef float Vec8 __attribute__((vector_size(8 * sizeof(float))));

double peakGflopsAvx2() { return peakLoopGflops<Vec8, 8, 12>(); }

}  // namespace bench
