// The instruction sets the kernel variants are written for, and which of
// them the running CPU offers.
#pragma once

namespace nn {

// Narrowest first: a variant runs on every CPU that has its own set and,
// implicitly, all the narrower ones.
enum class Isa { Scalar, Sse2, Avx2, Avx512 };

// The widest instruction set this build has variants for that the running
// CPU (and its operating system) supports. Asked once per network load.
Isa widestIsaOfThisCpu();

bool isaRunsHere(Isa isa);

const char* isaName(Isa isa);

}  // namespace nn
