#include "bench/peak.h"

#include "nn/kernels/isa.h"

namespace bench {

double peakGflopsAvx512();
double peakGflopsAvx2();

Peak measurePeak() {
    // Each loop may only run where the CPU has its instructions: an AVX-512
    // loop on an AVX2-only machine dies of an illegal instruction.
    if (nn::isaRunsHere(nn::Isa::Avx512)) return {"AVX-512", peakGflopsAvx512()};
    if (nn::isaRunsHere(nn::Isa::Avx2)) return {"AVX2", peakGflopsAvx2()};
    return {"none measured", 0.0};
}

}  // namespace bench
