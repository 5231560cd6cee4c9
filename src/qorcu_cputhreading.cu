// The thread plan's rule and the non-throwing thread handle behind the worker runner.
#include "qorculib3/qorcu_cputhreading.hpp"

#include <new>

namespace ridizur {
namespace util {

int qorcpu_cputhreading_threadplan_for(int n, int h) {
    if (n <= 1024) return 1;
    const long long k = n >> 10;
    // At most h - 2 workers, two short of the hardware thread count; 64-bit so that no count of
    // h can overflow.
    long long t = k < static_cast<long long>(h) - 1 ? k : static_cast<long long>(h) - 2;
    if (t < 1) t = 1;
    if (t > 1000) t = 1000;
    return static_cast<int>(t);
}

int qorcpu_cputhreading_threadplan(int n) {
    return qorcpu_cputhreading_threadplan_for(n, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace detail {
std::thread* allocate_thread_handle() { return new (std::nothrow) std::thread(); }
}  // namespace detail

}  // namespace util
}  // namespace ridizur
