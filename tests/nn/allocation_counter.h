// Counts the heap allocations made between start and stop, through a
// replacement of the global operator new linked into the test executable.
#pragma once

namespace nn::test {

void startCountingAllocations();
int stopCountingAllocations();  // the number counted since start

}  // namespace nn::test
