// The five threaded host fills, each the shared template with its variate.
#include "qorculib3/qorcurandom1_hbuff.hpp"

namespace ridizur {
namespace random {

using xoroshiro::xs64ss_state;

namespace {

// randint as a functor with its range as arguments, as the two-argument workers call it.
struct draw_randint {
    int operator()(int low, int high, xs64ss_state* s) const { return randint(low, high, s); }
};

template <class Variate, class T>
int fill(T* buf, int N, xs64ss_state* st) {
    return hbuff_rand_threadedexec(rand_threadfunc1<Variate, T>, Variate{}, buf, long(N), detail::state_or_global(st));
}

}  // namespace

int hbuff_randf(float* buf, int N, xs64ss_state* st) { return fill<detail::draw_randf>(buf, N, st); }
int hbuff_rand(double* buf, int N, xs64ss_state* st) { return fill<detail::draw_rand>(buf, N, st); }
int hbuff_randnf(float* buf, int N, xs64ss_state* st) { return fill<detail::draw_randnf>(buf, N, st); }
int hbuff_randn(double* buf, int N, xs64ss_state* st) { return fill<detail::draw_randn>(buf, N, st); }

int hbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st) {
    return hbuff_rand_threadedexec2(rand_threadfunc2<draw_randint>, draw_randint{}, buf, long(N), low, high,
                                    detail::state_or_global(st));
}

}  // namespace random
}  // namespace ridizur
