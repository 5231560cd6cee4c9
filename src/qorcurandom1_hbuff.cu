// The five threaded host fills, each the shared template with its variate.
#include "qorculib3/qorcurandom1_hbuff.hpp"

#include "detail/qorcu_device_ops.hpp"

namespace ridizur {
namespace random {

using xoroshiro::xs64ss_state;

namespace {

// randint as a functor with its range as arguments, as the two-argument workers call it.
struct draw_randint {
    int operator()(int low, int high, xs64ss_state* s) const { return randint(low, high, s); }
};

// True, after the fill's line, when the N elements at buf cannot be written: a null buffer, one
// not aligned for T, or device memory (host backend) that the host of a GPU machine could not reach.
template <class T>
bool refuses_buffer(const char* name, const T* buf, int N) {
    return ridizur::detail::refuses_null_buffer(name, buf, N) ||
           (N > 0 && ridizur::detail::refuses_misaligned(name, buf)) ||
           ridizur::detail::refuse_device_memory(buf, N, name);
}

template <class Variate, class T>
int fill(const char* name, T* buf, int N, xs64ss_state* st) {
    if (refuses_buffer(name, buf, N)) return qorcu_failure;
    return hbuff_rand_threadedexec(rand_threadfunc1<Variate, T>, Variate{}, buf, long(N), detail::state_or_global(st));
}

}  // namespace

int hbuff_randf(float* buf, int N, xs64ss_state* st) { return fill<detail::draw_randf>("hbuff_randf", buf, N, st); }
int hbuff_rand(double* buf, int N, xs64ss_state* st) { return fill<detail::draw_rand>("hbuff_rand", buf, N, st); }
int hbuff_randnf(float* buf, int N, xs64ss_state* st) { return fill<detail::draw_randnf>("hbuff_randnf", buf, N, st); }
int hbuff_randn(double* buf, int N, xs64ss_state* st) { return fill<detail::draw_randn>("hbuff_randn", buf, N, st); }

int hbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st) {
    if (refuses_buffer("hbuff_randint", buf, N)) return qorcu_failure;
    return hbuff_rand_threadedexec2(rand_threadfunc2<draw_randint>, draw_randint{}, buf, long(N), low, high,
                                    detail::state_or_global(st));
}

}  // namespace random
}  // namespace ridizur
