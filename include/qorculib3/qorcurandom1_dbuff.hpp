/// \file
/// Device buffer random fills: one generator state per GPU thread, derived on the host from the
/// caller's state with rand_state_increment, and a grid-stride kernel that draws from its own copy.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcurandom1.hpp"

namespace ridizur {
namespace random {

/// Threads per block of the device fills; one block per dbuff_fill_block_elements elements.
constexpr int dbuff_fill_threads = 128;
/// Elements per block of the device fills.
constexpr int dbuff_fill_block_elements = 131072;

/// Blocks of a device fill of N elements: floor(N / 131072) + 1 for N >= 0, without overflow
/// near the largest int (a negative N gives the same count as (N + 131072) / 131072).
inline int dbuff_fill_blocks(int N) {
    return static_cast<int>((static_cast<long long>(N) + dbuff_fill_block_elements) / dbuff_fill_block_elements);
}

/// \name Device buffer fills
/// The five fills of a device buffer of N elements. Thread t of T = 128 * dbuff_fill_blocks(N)
/// starts from a copy of *st after rand_state_increment(t) and writes elements t, t + T, ...
/// below N with its successive draws; *st then takes rand_state_increment(T). A null st means
/// global_randstate. GPU errors (also a failed allocation or upload of the per-thread states, when
/// no kernel runs) print "dbuff_randf: cuda error <text>" once. A null buffer, a negative N (no
/// block to launch) and, on the host backend, a buffer that is not live device memory for N
/// elements (the text of an illegal address, as a GPU faults on it) are reported in the same
/// words before anything changes, the state included, as is a buffer not aligned for its elements
/// ("dbuff_randf: the buffer is not aligned to its element type"). Each returns -1 (qorcu_failure)
/// when it printed that line, 1 (qorcu_success) otherwise. Host only.
/** @{ */

/// Uniform floats in [0, 1] (randf).
int dbuff_randf(float* buf, int N, xoroshiro::xs64ss_state* st);
/// Uniform doubles in [0, 1) (rand).
int dbuff_rand(double* buf, int N, xoroshiro::xs64ss_state* st);
/// Standard normal floats (randnf, two draws each).
int dbuff_randnf(float* buf, int N, xoroshiro::xs64ss_state* st);
/// Standard normal doubles (randn, two draws each).
int dbuff_randn(double* buf, int N, xoroshiro::xs64ss_state* st);
/// Integers randint(low, high), in [low, high) for high > low.
int dbuff_randint(int* buf, int N, int low, int high, xoroshiro::xs64ss_state* st);
/** @} */

/// \name Stream-ordered device buffer fills
/// Each fill above with a trailing `cudaStream_t stream` (docs/streams.md): the same checks, lines
/// and bits, enqueued on `stream` without a wait. *st advances as the fill is enqueued (not on a
/// refusal); the kernel derives each thread's state itself from the state before the advance,
/// which the launch carries, so that nothing is allocated or uploaded and no host memory has to
/// outlive the call. Returns 1 when enqueued, -1 when it printed a line (a refusal, a refused
/// launch) and -1 with the pending-error line, enqueuing nothing and leaving *st as it was, when
/// an error was pending before the call.
/** @{ */
/// Stream-ordered randf fill: enqueues it on `stream`, never waits; returns 1 or -1 as above.
int dbuff_randf(float* buf, int N, xoroshiro::xs64ss_state* st, cudaStream_t stream);
/// Stream-ordered rand fill: enqueues it on `stream`, never waits; returns 1 or -1 as above.
int dbuff_rand(double* buf, int N, xoroshiro::xs64ss_state* st, cudaStream_t stream);
/// Stream-ordered randnf fill: enqueues it on `stream`, never waits; returns 1 or -1 as above.
int dbuff_randnf(float* buf, int N, xoroshiro::xs64ss_state* st, cudaStream_t stream);
/// Stream-ordered randn fill: enqueues it on `stream`, never waits; returns 1 or -1 as above.
int dbuff_randn(double* buf, int N, xoroshiro::xs64ss_state* st, cudaStream_t stream);
/// Stream-ordered randint(low, high) fill: enqueues it on `stream`, never waits; returns 1 or -1
/// as above.
int dbuff_randint(int* buf, int N, int low, int high, xoroshiro::xs64ss_state* st, cudaStream_t stream);
/** @} */

/** @{ */
/// The kernels of the device fills: the buffer, N, (low, high,) and one state per launched
/// thread; thread t draws from its own copy of states[t].
QORCU_KERNEL void dbuff_randf_kf(float* buf, int N, const xoroshiro::xs64ss_state* states);
QORCU_KERNEL void dbuff_rand_kf(double* buf, int N, const xoroshiro::xs64ss_state* states);
QORCU_KERNEL void dbuff_randnf_kf(float* buf, int N, const xoroshiro::xs64ss_state* states);
QORCU_KERNEL void dbuff_randn_kf(double* buf, int N, const xoroshiro::xs64ss_state* states);
QORCU_KERNEL void dbuff_randint_kf(int* buf, int N, int low, int high, const xoroshiro::xs64ss_state* states);
/** @} */

}  // namespace random
}  // namespace ridizur
