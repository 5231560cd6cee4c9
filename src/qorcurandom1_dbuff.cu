// The five device fills and their kernels, each the shared state-fill skeleton with its variate.
#include "qorculib3/qorcurandom1_dbuff.hpp"

#include "detail/qorcu_state_fill.hpp"

#include <vector>

namespace ridizur {
namespace random {

using xoroshiro::xs64ss_state;

namespace {

// randint as a functor holding its range, prepared once per thread: an element then costs a few
// multiplications and no division, and the host backend's lockstep rows vectorise.
struct draw_randint {
    detail::randint_range range;
    QORCU_HD int operator()(xs64ss_state* s) const { return detail::randint_in(range, s); }
};

// The five fills' words: the same text for all of them.
constexpr ridizur::detail::reporter fill_words{"dbuff_randf", ": cuda error "};

// Derives the per-thread states (advancing the caller's) and runs the shared skeleton. A null
// buffer, a negative N (a grid of no blocks) or a buffer a kernel would fault on is refused
// before anything changes. qorcu_failure once the runtime reported an error (or the refusal was
// reported in its words), else qorcu_success.
template <class Kernel, class T, class... Extra>
int fill_device_buffer(Kernel kernel, T* buf, int N, xs64ss_state* st, Extra... extra) {
    ridizur::detail::gpu_run run(fill_words);
    const int nblocks = dbuff_fill_blocks(N);
    if (!ridizur::detail::fill_launchable(run, buf, N, nblocks, dbuff_fill_threads)) return run.result();
    const std::vector<xs64ss_state> states =
        detail::derive_states(detail::state_or_global(st), dbuff_fill_threads * nblocks);
    ridizur::detail::run_state_fill(run, kernel, dim3(nblocks), dim3(dbuff_fill_threads), states.data(), states.size(),
                                    buf, N, extra...);
    return run.result();
}

// Thread t's state of a fill from `from`: what derive_states gives it.
struct derive_thread_state {
    QORCU_HD xs64ss_state operator()(xs64ss_state from, long long t) const {
        rand_state_increment(static_cast<int>(t), &from);
        return from;
    }
};

// The stream-ordered form of fill_device_buffer: the same checks and the same advance of the
// caller's state, made as the kernel is enqueued; the kernel derives each thread's state from the
// state before the advance, which the launch carries, so nothing is uploaded.
template <class T, class Draw>
int fill_device_buffer_on(T* buf, int N, xs64ss_state* st, Draw draw, cudaStream_t stream) {
    ridizur::detail::gpu_run run(fill_words, stream);  // refuses on a pending error
    const int nblocks = dbuff_fill_blocks(N);
    if (!run.ok() || !ridizur::detail::fill_launchable(run, buf, N, nblocks, dbuff_fill_threads)) return run.result();
    xs64ss_state* const state = detail::state_or_global(st);
    const xs64ss_state from = *state;
    rand_state_increment(dbuff_fill_threads * nblocks, state);
    run.launch_grid_stride(ridizur::detail::derived_state_fill_kf<T, xs64ss_state, derive_thread_state, Draw>,
                           dim3(nblocks), dim3(dbuff_fill_threads), buf, N, from, derive_thread_state{}, draw);
    run.launch_report();
    return run.result();
}

}  // namespace

QORCU_KERNEL void dbuff_randf_kf(float* buf, int N, const xs64ss_state* states) {
    ridizur::detail::fill_from_states(buf, N, states, detail::draw_randf{});
}
int dbuff_randf(float* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randf_kf, buf, N, st); }
int dbuff_randf(float* buf, int N, xs64ss_state* st, cudaStream_t stream) {
    return fill_device_buffer_on(buf, N, st, detail::draw_randf{}, stream);
}

QORCU_KERNEL void dbuff_rand_kf(double* buf, int N, const xs64ss_state* states) {
    ridizur::detail::fill_from_states(buf, N, states, detail::draw_rand{});
}
int dbuff_rand(double* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_rand_kf, buf, N, st); }
int dbuff_rand(double* buf, int N, xs64ss_state* st, cudaStream_t stream) {
    return fill_device_buffer_on(buf, N, st, detail::draw_rand{}, stream);
}

QORCU_KERNEL void dbuff_randnf_kf(float* buf, int N, const xs64ss_state* states) {
    ridizur::detail::fill_from_states(buf, N, states, detail::draw_randnf{});
}
int dbuff_randnf(float* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randnf_kf, buf, N, st); }
int dbuff_randnf(float* buf, int N, xs64ss_state* st, cudaStream_t stream) {
    return fill_device_buffer_on(buf, N, st, detail::draw_randnf{}, stream);
}

QORCU_KERNEL void dbuff_randn_kf(double* buf, int N, const xs64ss_state* states) {
    ridizur::detail::fill_from_states(buf, N, states, detail::draw_randn{});
}
int dbuff_randn(double* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randn_kf, buf, N, st); }
int dbuff_randn(double* buf, int N, xs64ss_state* st, cudaStream_t stream) {
    return fill_device_buffer_on(buf, N, st, detail::draw_randn{}, stream);
}

QORCU_KERNEL void dbuff_randint_kf(int* buf, int N, int low, int high, const xs64ss_state* states) {
    ridizur::detail::fill_from_states(buf, N, states, draw_randint{detail::prepare_randint(low, high)});
}
int dbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st) {
    return fill_device_buffer(dbuff_randint_kf, buf, N, st, low, high);
}
int dbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st, cudaStream_t stream) {
    return fill_device_buffer_on(buf, N, st, draw_randint{detail::prepare_randint(low, high)}, stream);
}

}  // namespace random
}  // namespace ridizur
