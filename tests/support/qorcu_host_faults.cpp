// The replaced non-throwing global operator new behind qorcu_host_faults.hpp.
#include "qorcu_host_faults.hpp"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

std::atomic<int> array_countdown{0};
std::atomic<int> object_countdown{0};

// True when this allocation is the one counted down to (each counter fails once, then rests).
bool counted_down(std::atomic<int>& countdown) {
    int k = countdown.load();
    while (k > 0 && !countdown.compare_exchange_weak(k, k - 1)) {
    }
    return k == 1;
}

template <void* (*allocate)(std::size_t)>
void* allocate_or_null(std::size_t size, std::atomic<int>& countdown) noexcept {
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
void fail_nothrow_array_allocation(int k) { array_countdown = k > 0 ? k : 0; }
void fail_nothrow_object_allocation(int k) { object_countdown = k > 0 ? k : 0; }
}  // namespace qorcu_test
