// Running out of memory on demand. This test program replaces the global operator new so that the
// calling thread's allocations can be made to fail while a guard below is alive; other threads, and
// this thread outside a guard, allocate as usual.
#pragma once

#include <cstddef>

namespace testing_support {

// While alive, the calling thread's allocations of at least `bytes` throw std::bad_alloc.
class FailAllocationsFrom {
public:
    explicit FailAllocationsFrom(std::size_t bytes);
    ~FailAllocationsFrom();
    FailAllocationsFrom(const FailAllocationsFrom&) = delete;
    FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;
};

// While alive, the calling thread's allocation number `n` (counting from 0 at the guard's start)
// throws std::bad_alloc; every other one succeeds.
class FailAllocation {
public:
    explicit FailAllocation(long n);
    ~FailAllocation();
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;
    // Whether that allocation was reached.
    bool failed() const;
    // How many allocations the thread made under the guard.
    long count() const;
};

// While alive, the calling thread's allocations succeed and are not counted, whatever guard is
// alive around it: for a test's own bookkeeping.
class AllocationsSucceed {
public:
    AllocationsSucceed();
    ~AllocationsSucceed();
    AllocationsSucceed(const AllocationsSucceed&) = delete;
    AllocationsSucceed& operator=(const AllocationsSucceed&) = delete;

private:
    bool was_paused_;
};

}  // namespace testing_support
