/*
 * Replaces the C allocation functions with versions that tally each request, then hand it to
 * glibc's own entry points. One tally covers the whole process between startCounting and
 * stopCounting. The other sums requests from threads while they hold a CountOnThisThread, until it
 * is reset.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};
std::atomic<std::size_t> gThreadAllocations{0};
// Initial-exec: reading it from inside malloc must not itself allocate.
__attribute__((tls_model("initial-exec"))) thread_local bool tCounting = false;

// Runs inside malloc, so it must not allocate, or it would recurse. The tallies are independent:
// with both switches on, one malloc adds 1 to each.
void count() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (tCounting) {
        gThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* block, std::size_t size) {
    // Counts one request even when the block shrinks or stays in place.
    count();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    *out = __libc_memalign(alignment, size);
    // A null result for size 0 is success, not failure.
    return *out != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
void free(void* block) {
    __libc_free(block);
}
}

namespace AllocationCounter {

void startCounting() {
    // Zeroed before the switch goes on, so no counted request is erased.
    gAllocations.store(0);
    gCounting.store(true);
}

std::size_t stopCounting() {
    gCounting.store(false);
    return gAllocations.load();
}

// The flag keeps no depth, so hold one object per thread at a time.
CountOnThisThread::CountOnThisThread() {
    tCounting = true;
}

CountOnThisThread::~CountOnThisThread() {
    tCounting = false;
}

std::size_t countedOnThreads() {
    return gThreadAllocations.load();
}

void resetCountedOnThreads() {
    gThreadAllocations.store(0);
}

} // namespace AllocationCounter
