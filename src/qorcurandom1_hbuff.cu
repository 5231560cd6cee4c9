// Threaded host buffer random fills: the buffer is cut into one contiguous range per worker
// thread, and worker j draws from the caller's state after rand_state_increment(j).
#include "qorculib3/qorcurandom1_hbuff.hpp"

#include <atomic>

namespace ridizur {
namespace random {

using xoroshiro::xs64ss_state;

namespace {

std::atomic<int> handles_until_failure{0};

using detail::draw_rand;
using detail::draw_randf;
using detail::draw_randn;
using detail::draw_randnf;

// randint as a functor with its range as arguments, as the two-argument workers call it.
struct draw_randint {
    int operator()(int low, int high, xs64ss_state* s) const { return randint(low, high, s); }
};

template <class Variate, class T>
int fill(T* buf, int N, xs64ss_state* st) {
    if (st == nullptr) st = &global_randstate;
    const int result = hbuff_rand_threadedexec(rand_threadfunc1<Variate, T>, Variate{}, buf, long(N), st);
    return result == qorcu_success ? qorcu_success : qorcu_failure;
}

}  // namespace

namespace testhooks {
void hbuff_fail_thread_handle(int k) { handles_until_failure = k > 0 ? k : 0; }
}  // namespace testhooks

namespace detail {
std::thread* allocate_thread_handle() {
    int k = handles_until_failure.load();
    while (k > 0 && !handles_until_failure.compare_exchange_weak(k, k - 1)) {
    }
    if (k == 1) return nullptr;
    return new (std::nothrow) std::thread();
}
}  // namespace detail

int hbuff_randf(float* buf, int N, xs64ss_state* st) { return fill<draw_randf>(buf, N, st); }
int hbuff_rand(double* buf, int N, xs64ss_state* st) { return fill<draw_rand>(buf, N, st); }
int hbuff_randnf(float* buf, int N, xs64ss_state* st) { return fill<draw_randnf>(buf, N, st); }
int hbuff_randn(double* buf, int N, xs64ss_state* st) { return fill<draw_randn>(buf, N, st); }

int hbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st) {
    if (st == nullptr) st = &global_randstate;
    const int result =
        hbuff_rand_threadedexec2(rand_threadfunc2<draw_randint>, draw_randint{}, buf, long(N), low, high, st);
    return result == qorcu_success ? qorcu_success : qorcu_failure;
}

}  // namespace random
}  // namespace ridizur
