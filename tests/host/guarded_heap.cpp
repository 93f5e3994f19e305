/*
 * Replaces the global operator new and delete with versions that can put each block in its own
 * mapping, right before an inaccessible page. A count of living GuardedHeap objects chooses
 * between that placement and malloc. Guarded blocks are listed in a fixed table, which delete
 * searches to choose between munmap and free, so a block may be deleted after the guard that
 * placed it has ended. The SIGSEGV handler searches the same table to name the block that was
 * overrun.
 */
#include "guarded_heap.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct Block {
    char* user = nullptr;
    size_t size = 0;
    char* base = nullptr;  // the mapping: the block's pages, then the guard page
    size_t length = 0;
};

// Fixed storage: the registry must not allocate through the operator new it serves.
constexpr size_t kMaxBlocks = 1 << 14;
// Entries 0 to blockCount - 1 are the live guarded blocks, in no fixed order. Allocation and
// release change them under registryMutex.
Block blocks[kMaxBlocks];
size_t blockCount = 0;
std::mutex registryMutex;
std::atomic<size_t> liveBlocks{0};
std::atomic<size_t> placedBlocks{0};
// A count rather than a flag, so that GuardedHeaps may nest or overlap.
std::atomic<int> guarding{0};
struct sigaction previousSegv;

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* placeAgainstGuard(size_t size) {
    const size_t page = pageSize();
    // With 4096-byte pages a block of 20 bytes needs one data page, and one of 4096 bytes gets
    // two, because 15 bytes are added for alignment.
    const size_t dataPages = (size + 15 + page - 1) / page;
    const size_t length = (dataPages + 1) * page;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(mapping);
    char* guard = base + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(mapping, length);
        return nullptr;
    }
    // Rounds down to a multiple of 16. A 20-byte block then starts 32 bytes before the guard, so
    // 12 bytes of slack follow its end.
    char* user = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(guard - size) & ~uintptr_t{15});
    std::lock_guard<std::mutex> lock(registryMutex);
    if (blockCount == kMaxBlocks) {
        munmap(mapping, length);
        return nullptr;
    }
    blocks[blockCount++] = {user, size, base, length};
    liveBlocks.fetch_add(1);
    placedBlocks.fetch_add(1);
    return user;
}

// True when `pointer` was a guarded block (now unmapped).
bool releaseGuarded(void* pointer) {
    // Spares ordinary deletes the lock and the search. A guarded block is counted before operator
    // new returns it, so its own delete can't be turned away here.
    if (liveBlocks.load() == 0) return false;
    Block found;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        size_t i = 0;
        while (i < blockCount && blocks[i].user != pointer) ++i;
        if (i == blockCount) return false;
        found = blocks[i];
        // The last entry fills the gap, which keeps the table dense; found was copied first
        // because this overwrites the slot.
        blocks[i] = blocks[--blockCount];
        liveBlocks.fetch_sub(1);
    }
    munmap(found.base, found.length);
    return true;
}

void* allocate(size_t size) {
    // A request for zero bytes must still yield a pointer, while malloc(0) may return null, which
    // would throw below.
    if (size == 0) size = 1;
    void* pointer = guarding.load() > 0 ? placeAgainstGuard(size) : std::malloc(size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

void release(void* pointer) {
    if (pointer != nullptr && !releaseGuarded(pointer)) std::free(pointer);
}

// Async-signal-safe enough for a dying process: no allocation, only write().
void onSegv(int signal, siginfo_t* info, void* context) {
    const char* address = static_cast<const char*>(info->si_addr);
    for (size_t i = 0; i < blockCount; ++i) {
        const Block& b = blocks[i];
        // Matches only the guard page, the last page of the mapping. Faults elsewhere print
        // nothing and go straight to the previous handler.
        if (address >= b.base + b.length - pageSize() && address < b.base + b.length) {
            char text[200];
            const int length = std::snprintf(text, sizeof text,
                                             "guarded heap: access %zu bytes past the end of a block of %zu bytes\n",
                                             static_cast<size_t>(address - (b.user + b.size)), b.size);
            if (length > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(length));
            break;
        }
    }
    // Whoever handled the fault before (ASan's report, or the default
    // crash) takes it when the access repeats.
    sigaction(SIGSEGV, &previousSegv, nullptr);
    (void)signal;
    (void)context;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }

namespace hosttest {

GuardedHeap::GuardedHeap() {
    // Only the first guard installs the handler. A second install would save onSegv as
    // previousSegv, and a fault would then repeat forever.
    if (guarding.fetch_add(1) == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onSegv;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previousSegv);
    }
}

GuardedHeap::~GuardedHeap() {
    if (guarding.fetch_sub(1) == 1) sigaction(SIGSEGV, &previousSegv, nullptr);
}

size_t GuardedHeap::blocksPlaced() { return placedBlocks.load(); }

}  // namespace hosttest
