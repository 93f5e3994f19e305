// Loops over a kernel's block of SIMD registers (a fixed handful of
// accumulators, weights or pixels, up to 16 of them) are unrolled
// completely, so that their arrays live in registers; left to itself GCC at
// -O2 keeps them on the stack once a block has four registers or more, which
// halves the speed.
#pragma once

#define NN_UNROLL_REGISTER_BLOCK _Pragma("GCC unroll 16")
