// A guard-page heap for the tests that hand C++ buffers to FFmpeg: while a
// GuardedHeap lives, every operator new in the process places its block so
// that it ends (to operator new's 16-byte alignment) where an inaccessible
// page begins. A read or write past the end of such a block, from this
// program or from inside FFmpeg's uninstrumented vector code, faults at
// once, and a message names the block before the crash.
#pragma once

#include <cstddef>

namespace hosttest {

class GuardedHeap {
public:
    GuardedHeap();
    ~GuardedHeap();
    GuardedHeap(const GuardedHeap&) = delete;
    GuardedHeap& operator=(const GuardedHeap&) = delete;

    // Blocks placed against a guard page since the process started.
    static size_t blocksPlaced();
};

}  // namespace hosttest
