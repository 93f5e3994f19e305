// Kept in its own file: the replacement new and delete must not be inlined
// next to the code they count.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gCounted{0};
// Armed failure of this thread: successes left (negative: none armed).
thread_local int tSuccessesLeft = -1;
thread_local std::size_t tSize = 0;  // 0: any size
thread_local bool tFired = false;
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting) ++gCounted;
    if (tSuccessesLeft >= 0 && (tSize == 0 || size == tSize)) {
        if (tSuccessesLeft == 0) {
            tSuccessesLeft = -1;
            tFired = true;
            throw std::bad_alloc();
        }
        --tSuccessesLeft;
    }
    if (void* block = std::malloc(size > 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

// The whole unaligned family, so that whatever a library allocates with one
// form (the GL driver's LLVM uses the nothrow one) it frees through ours
// without a sanitizer taking the pair for a mismatch.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace nn::test {

void startCountingAllocations() {
    gCounted = 0;
    gCounting = true;
}

int stopCountingAllocations() {
    gCounting = false;
    return gCounted.load();
}

void failAllocationAfter(int successes, std::size_t size) {
    tSuccessesLeft = successes;
    tSize = size;
    tFired = false;
}

bool disarmAllocationFailure() {
    tSuccessesLeft = -1;
    const bool fired = tFired;
    tFired = false;
    return fired;
}

bool failOneAllocationAcross(std::size_t size, int attempts, const std::function<void()>& call, int& escaped) {
    escaped = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        failAllocationAfter(0, size);
        try {
            call();
        } catch (const std::bad_alloc&) {
            ++escaped;
        }
        if (disarmAllocationFailure()) return true;
    }
    return false;
}

}  // namespace nn::test
