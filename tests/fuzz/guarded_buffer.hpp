#pragma once

#include <cstddef>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace Fuzz {

// Writable bytes that end exactly where an inaccessible page begins. A buffer placed with
// place(size) ends at that page, so reading or writing even one byte past its size faults at
// once. The bytes before the buffer are filled with a known pattern, so that a write before the
// start, or after a reported size, shows up as a changed byte.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t capacity) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        capacity_ = (capacity + page - 1) / page * page;
        void* mapped = ::mmap(nullptr, capacity_ + page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            std::abort();
        }
        start_ = static_cast<std::byte*>(mapped);
        if (::mprotect(start_ + capacity_, page, PROT_NONE) != 0) {
            std::abort();
        }
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // Kept for the life of the process, like the fuzzer's other one-time state.
    ~GuardedBuffer() = default;

    std::size_t capacity() const { return capacity_; }

    // Fills every writable byte with the pattern and returns `size` bytes (at most the
    // capacity) that end at the inaccessible page.
    std::byte* place(std::size_t size, std::byte pattern = kPattern) {
        std::memset(start_, static_cast<int>(pattern), capacity_);
        placedSize_ = size < capacity_ ? size : capacity_;
        return start_ + capacity_ - placedSize_;
    }

    // Whether every writable byte outside the first `written` bytes of the placed buffer still
    // holds the pattern.
    bool untouchedBeyond(std::size_t written, std::byte pattern = kPattern) const {
        const std::byte* placed = start_ + capacity_ - placedSize_;
        for (const std::byte* p = start_; p < placed; ++p) {
            if (*p != pattern) {
                return false;
            }
        }
        for (const std::byte* p = placed + written; p < start_ + capacity_; ++p) {
            if (*p != pattern) {
                return false;
            }
        }
        return true;
    }

    static constexpr std::byte kPattern{0xA5};

private:
    std::byte* start_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t placedSize_ = 0;
};

} // namespace Fuzz
