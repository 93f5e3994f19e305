// Counts the heap allocations made between start and stop, through a
// replacement of the global operator new linked into the test executable,
// and makes chosen allocations fail as if memory had run out.
#pragma once

#include <cstddef>
#include <functional>

namespace nn::test {

void startCountingAllocations();
int stopCountingAllocations();  // the number counted since start

// On the calling thread only: the allocations of exactly `size` bytes (of
// any size when 0) succeed `successes` more times, then the next one throws
// std::bad_alloc, once. Other threads allocate as usual. An exact size keeps
// the failure in the code under test: the GL driver allocates on the same
// thread, and an exception thrown inside it would not unwind cleanly.
void failAllocationAfter(int successes, std::size_t size = 0);
// Cancels an armed failure; true when it had fired.
bool disarmAllocationFailure();

// Calls `call` with the failure armed (as above, no successes) before each
// call, until one call has made it fire, at most `attempts` calls. True when
// it fired; `escaped` counts the calls that let the std::bad_alloc out.
bool failOneAllocationAcross(std::size_t size, int attempts, const std::function<void()>& call, int& escaped);

}  // namespace nn::test
