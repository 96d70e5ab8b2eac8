#pragma once

// Counts calls to malloc and its relatives. allocation_counter.cpp replaces them in the test
// program, and the loaded module's calls (and libjack's) reach the replacements too; the program
// needs ENABLE_EXPORTS. Counting is armed for every thread, or for the calling thread alone,
// which is how the allocations of one real-time callback are told from its server's own.

#include <cstddef>

namespace AllocationCounter {

// Counts every thread's allocations until the returned count is taken by stopCounting().
void startCounting();
std::size_t stopCounting();

// Counts the calling thread's allocations while it lives, into a total of all such scopes.
class CountOnThisThread {
public:
    CountOnThisThread();
    ~CountOnThisThread();
    CountOnThisThread(const CountOnThisThread&) = delete;
    CountOnThisThread& operator=(const CountOnThisThread&) = delete;
};
std::size_t countedOnThreads();
void resetCountedOnThreads();

} // namespace AllocationCounter
