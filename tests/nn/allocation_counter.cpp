// Kept in its own file: the replacement new and delete must not be inlined
// next to the code they count.
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gCounted{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting) ++gCounted;
    if (void* block = std::malloc(size > 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace nn::test {

void startCountingAllocations() {
    gCounted = 0;
    gCounting = true;
}

int stopCountingAllocations() {
    gCounting = false;
    return gCounted.load();
}

}  // namespace nn::test
