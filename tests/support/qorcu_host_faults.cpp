// The replaced non-throwing global operator new behind qorcu_host_faults.hpp.
#include "qorcu_host_faults.hpp"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// The allocations still to pass before the failing ones, and how many fail then, in a row.
struct countdown {
    std::atomic<int> before{0}, failing{0};
};
countdown array_countdown, object_countdown;

// True when this allocation is one counted down to: each armed count fails its run once, then rests.
bool counted_down(countdown& c) {
    int k = c.before.load();
    while (k > 0 && !c.before.compare_exchange_weak(k, k - 1)) {
    }
    if (k > 1) return false;
    int left = c.failing.load();
    while (left > 0 && !c.failing.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void arm(countdown& c, int k, int count) {
    c.failing = 0;
    c.before = k > 0 ? k : 0;
    c.failing = k > 0 && count > 0 ? count : 0;
}

template <void* (*allocate)(std::size_t)>
void* allocate_or_null(std::size_t size, countdown& countdown) noexcept {
    if (counted_down(countdown)) return nullptr;
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* plain_new(std::size_t size) { return ::operator new(size); }
void* plain_new_array(std::size_t size) { return ::operator new[](size); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null<plain_new>(size, object_countdown);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null<plain_new_array>(size, array_countdown);
}

namespace qorcu_test {
void fail_nothrow_array_allocation(int k) { arm(array_countdown, k, 1); }
void fail_nothrow_object_allocation(int k, int count) { arm(object_countdown, k, count); }
}  // namespace qorcu_test
