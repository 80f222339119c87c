/*
 * Backs the guards with one thread-local Plan that every replaced allocation function consults.
 * fails() checks, in order: a pause, the size threshold, then the numbered countdown. Only
 * allocations that reach the countdown are counted. Guards set their fields on construction and
 * reset them on destruction. Only AllocationsSucceed puts back the value it found; the other two
 * reset their field to its off value.
 */
#include "allocation_failure.hpp"

#include <cstdlib>
#include <new>

namespace testing_support {
namespace {

struct Plan {
    bool paused = false;
    std::size_t fail_from = 0;  // 0: no size fails
    long fail_at = -1;          // -1: no count fails
    long counted = 0;
    bool failed = false;
};

thread_local Plan plan;

// Whether this allocation is to fail; counts it.
bool fails(std::size_t size) {
    if (plan.paused) return false;
    // Failures caused by the size threshold are not counted and leave failed unset.
    if (plan.fail_from != 0 && size >= plan.fail_from) return true;
    // The post-increment compares the old count: with fail_at 2, the third counted allocation
    // fails. Counting continues after the failure.
    if (plan.fail_at >= 0 && plan.counted++ == plan.fail_at) {
        plan.failed = true;
        return true;
    }
    return false;
}

void* allocate(std::size_t size) {
    if (fails(size)) throw std::bad_alloc();
    // A zero-byte request gets one byte, so a null result from malloc(0) is never taken for
    // exhaustion.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The nothrow forms report a planned or real failure as nullptr instead of an exception.
void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

FailAllocationsFrom::FailAllocationsFrom(std::size_t bytes) { plan.fail_from = bytes; }
FailAllocationsFrom::~FailAllocationsFrom() { plan.fail_from = 0; }

// Resets the count and the flag, so numbering restarts at 0 for each guard.
FailAllocation::FailAllocation(long n) {
    plan.fail_at = n;
    plan.counted = 0;
    plan.failed = false;
}
FailAllocation::~FailAllocation() { plan.fail_at = -1; }
bool FailAllocation::failed() const { return plan.failed; }
long FailAllocation::count() const { return plan.counted; }

// Stores the previous pause flag, so a nested guard leaves the outer pause in place.
AllocationsSucceed::AllocationsSucceed() : was_paused_(plan.paused) { plan.paused = true; }
AllocationsSucceed::~AllocationsSucceed() { plan.paused = was_paused_; }

}  // namespace testing_support

// The replaceable allocation functions of the plain (not over-aligned) kind, all on malloc and free,
// so that a sanitizer sees every pair match.
void* operator new(std::size_t size) { return testing_support::allocate(size); }
// The array forms go through the same plan as single objects.
void* operator new[](std::size_t size) { return testing_support::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return testing_support::allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return testing_support::allocate_or_null(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized and nothrow deletes ignore their extra argument; every form simply calls free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
