// Which of the listed instruction sets the running CPU offers. The answer
// picks a network's kernels once, at load; no kernel asks again.
#include "nn/kernels/isa.h"

namespace nn {

bool isaRunsHere(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // __builtin_cpu_supports also checks that the operating system saves
        // the wider registers, so a feature it reports is usable.
        case Isa::Sse2: return true;  // part of x86-64 itself
        case Isa::Avx2: return __builtin_cpu_supports("avx2");
        case Isa::Avx512: return __builtin_cpu_supports("avx512f");
#else
        case Isa::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Isa::Avx2:
        case Isa::Avx512: return false;
#endif
    }
    return false;
}

Isa widestIsaOfThisCpu() {
    if (isaRunsHere(Isa::Avx512)) return Isa::Avx512;
    if (isaRunsHere(Isa::Avx2)) return Isa::Avx2;
    if (isaRunsHere(Isa::Sse2)) return Isa::Sse2;
    return Isa::Scalar;
}

const char* isaName(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse2: return "sse2";
        case Isa::Avx2: return "avx2";
        case Isa::Avx512: return "avx512";
    }
    return "unknown";
}

}  // namespace nn
