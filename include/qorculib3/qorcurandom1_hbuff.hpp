/// \file
/// Threaded host buffer random fills: the buffer is cut into one contiguous range per worker
/// thread, and worker j draws from the caller's state after rand_state_increment(j).
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcu_cputhreading.hpp"
#include "qorcurandom1.hpp"

#include <vector>

namespace ridizur {
namespace random {

// The five fills of a host buffer of N elements. With one worker (the thread plan's answer for
// N <= 1024, and N <= 0) the calling thread fills the buffer from *st itself. Otherwise worker j
// of nthreads fills its range from a copy of *st after rand_state_increment(j), and *st takes
// rand_state_increment(nthreads). A null st means global_randstate. Returns 1, or -1 when a
// worker could not be started (its range is then left unwritten). A null buffer with N > 0, and
// on the host backend a buffer that shares a byte with a live device block (which the host of a
// GPU machine cannot reach), are refused: one line "<fill name>: the buffer is null" or
// "<fill name>: the buffer is device memory, which the host cannot reach", -1, and neither the
// buffer nor the state touched; so is a buffer with N > 0 not aligned for its elements ("<fill
// name>: the buffer is not aligned to its element type"). Host only.

/// Uniform floats in [0, 1] (randf).
int hbuff_randf(float* buf, int N, xoroshiro::xs64ss_state* st);
/// Uniform doubles in [0, 1) (rand).
int hbuff_rand(double* buf, int N, xoroshiro::xs64ss_state* st);
/// Standard normal floats (randnf, two draws each).
int hbuff_randnf(float* buf, int N, xoroshiro::xs64ss_state* st);
/// Standard normal doubles (randn, two draws each).
int hbuff_randn(double* buf, int N, xoroshiro::xs64ss_state* st);
/// Integers randint(low, high), in [low, high) for high > low.
int hbuff_randint(int* buf, int N, int low, int high, xoroshiro::xs64ss_state* st);

namespace detail {

struct index_range {
    long start, end;
};

/// Worker j's share of N elements: consecutive ranges of max(N / nthreads, 1) elements in
/// thread order, the last worker also taking the remainder.
inline index_range worker_range(int j, int nthreads, long N) {
    long chunk = N / nthreads;
    if (chunk < 1) chunk = 1;
    const long start = j * chunk;
    long end = start + chunk;
    if (end > N) end = N;
    if (j == nthreads - 1) end = N;
    return {start, end};
}

/// The body shared by both templates; `range` is empty or (low, high).
template <class ThreadFunc, class Variate, class T, class... Range>
int threaded_fill(ThreadFunc threadfunc, Variate variate, T* buf, long N, xoroshiro::xs64ss_state* st, Range... range) {
    const int nthreads = util::qorcpu_cputhreading_threadplan(static_cast<int>(N));
    if (nthreads <= 1) {
        threadfunc(0, 1, variate, buf, N, range..., st);
        return qorcu_success;
    }
    std::vector<xoroshiro::xs64ss_state> states = derive_states(st, nthreads);
    return util::qorcpu_run_workers(
        nthreads, [&](int j) { threadfunc(j, nthreads, variate, buf, N, range..., &states[j]); },
        N / nthreads >= util::qorcpu_long_work_elements);
}

}  // namespace detail

/// Worker body of the floating fills: buf[i] = variate(state) over worker j's range, in index
/// order. It draws from a local copy written back at the end, so that the state stays in
/// registers and workers never share a cache line of states.
template <class Variate, class T>
void rand_threadfunc1(int j, int nthreads, Variate variate, T* buf, long N, xoroshiro::xs64ss_state* st) {
    const detail::index_range r = detail::worker_range(j, nthreads, N);
    xoroshiro::xs64ss_state local = *st;
    for (long i = r.start; i < r.end; ++i) buf[i] = variate(&local);
    *st = local;
}

/// Worker body of the integer fill: buf[i] = variate(low, high, state) over worker j's range.
template <class Variate>
void rand_threadfunc2(int j, int nthreads, Variate variate, int* buf, long N, int low, int high,
                      xoroshiro::xs64ss_state* st) {
    const detail::index_range r = detail::worker_range(j, nthreads, N);
    xoroshiro::xs64ss_state local = *st;
    for (long i = r.start; i < r.end; ++i) buf[i] = variate(low, high, &local);
    *st = local;
}

/// Fills buf with N values of variate: on the calling thread for one planned worker, else on
/// the planned number of workers, each running threadfunc; st must not be null. 1 or -1. An
/// exception that threadfunc throws reaches the caller once every worker has ended.
template <class ThreadFunc, class Variate, class T>
int hbuff_rand_threadedexec(ThreadFunc threadfunc, Variate variate, T* buf, long N, xoroshiro::xs64ss_state* st) {
    return detail::threaded_fill(threadfunc, variate, buf, N, st);
}

/// The same for the integer fill, passing low and high through to every worker.
template <class ThreadFunc, class Variate>
int hbuff_rand_threadedexec2(ThreadFunc threadfunc, Variate variate, int* buf, long N, int low, int high,
                             xoroshiro::xs64ss_state* st) {
    return detail::threaded_fill(threadfunc, variate, buf, N, st, low, high);
}

}  // namespace random
}  // namespace ridizur
