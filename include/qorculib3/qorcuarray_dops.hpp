/// \file
/// Operations on raw device buffers: sum, minimum and maximum, set-all, and the LCG fills.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcurandlcg.hpp"

namespace ridizur {

/// Sum of the N elements of the device buffer buf; 0 for a null buffer or N <= 0 (no GPU call).
/// Each GPU thread adds its grid-stride elements in increasing index order, the host adds the
/// partial sums in thread order, so the rounding is fixed by N: 1 thread for N <= 100, else 10
/// blocks of floor(sqrtf(N / 10)) threads, clamped to 1..512. An int sum wraps around (two's
/// complement) where it overflows. A GPU error, also a failed read of the partial sums, prints
/// "qorcu::dbuff_sum error: <text>"; without the partial sums the result is 0. On the host
/// backend a buffer that is not live device memory for N elements is refused with the text of an
/// illegal address, as a GPU faults on it, and the result is 0. The sum cannot tell a failure
/// from a sum of 0: the printed line is the only sign of one. Host only; T = float, double or int.
template <class T>
T dbuff_sum(const T* buf, int N);

/// Stream-ordered sum (see docs/streams.md): checks as dbuff_sum, enqueues on `stream` the same
/// kernel and then the partial sums' combination in thread order on one GPU thread, so that `out`,
/// one T in device memory, receives dbuff_sum's bits once the stream's work up to the call has
/// run; 0 there for a null buffer or N <= 0. Never waits; its scratch is allocated and freed in
/// the stream's order. Returns 1 when enqueued, -1 with the line "qorcu::dbuff_sum error: <text>"
/// for a null out ("the output is null"), a buffer or out a kernel cannot reach (host backend), a
/// refused allocation or launch, and -1 with the pending-error line, enqueuing nothing, when an
/// error was pending before the call.
template <class T>
int dbuff_sum(const T* buf, int N, T* out, cudaStream_t stream);

/// Minimum and maximum of the N elements of the device buffer buf, stored to *minout and *maxout
/// where those are not null (0 for a null buffer or N <= 0, without a GPU call). Ordered
/// comparisons: a NaN never replaces a running extreme, and a NaN at element 0 is the result.
/// 1 thread for N <= 25, else 25 blocks of floor(sqrtf(N / 25)) threads, clamped to 1..512.
/// A GPU error, also a failed read of the partial results, prints "qorcu::dbuff_minmax error:
/// <text>"; without the partial results both are 0. A buffer that is not live device memory is
/// refused as by dbuff_sum, with both results 0. It returns nothing: the printed line is the only
/// sign of a failure. Host only; T = float, double or int.
template <class T>
void dbuff_minmax(const T* buf, int N, T* minout, T* maxout);

/// Stream-ordered minimum and maximum: as the stream-ordered dbuff_sum, into the device values
/// out_min and out_max (each may be null, not both; neither is written when null), with
/// dbuff_minmax's bits; its lines read "qorcu::dbuff_minmax error: <text>".
template <class T>
int dbuff_minmax(const T* buf, int N, T* out_min, T* out_max, cudaStream_t stream);

/// Sets the N elements of the device buffer buf to value with nblocks x nthreads GPU threads;
/// nothing for a null buffer or N <= 0. A geometry the GPU refuses is reported and changes
/// nothing, as is a buffer that is not live device memory (refused as by dbuff_sum), in the words
/// "qorcu::dbuff_setall error: <text>". It returns nothing: the printed line is the only sign of a
/// failure. Host only; T = float, double or int.
template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks = qorcu_defnblocks, int nthreads = qorcu_defnthreads);
/// Stream-ordered set-all on `stream`, on the default or an explicit geometry: the same checks and
/// lines, enqueued without a wait. Returns 1 when enqueued (or nothing to do), -1 when it printed
/// a line, and -1 with the pending-error line, enqueuing nothing, when an error was pending before
/// the call.
template <class T>
int dbuff_setall(T* buf, int N, T value, cudaStream_t stream);
/// Stream-ordered set-all on nblocks x nthreads threads: enqueues it on `stream`, never waits;
/// returns 1 or -1 as the form above.
template <class T>
int dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads, cudaStream_t stream);

/// Kernel of dbuff_sum: partial[first index] = sum of the thread's elements (0 when it has none).
template <class T>
QORCU_KERNEL void dbuff_sum_kf(const T* buf, int N, T* partial);
/// Kernel of dbuff_minmax: the thread's extremes at its first index; nothing when it has no element.
template <class T>
QORCU_KERNEL void dbuff_minmax_kf(const T* buf, int N, T* partial_max, T* partial_min);
/// Kernel of dbuff_setall: every element of the thread's grid-stride indices set to value.
template <class T>
QORCU_KERNEL void dbuff_setall_kf(T* buf, int N, T value);

// ---- LCG fills ---------------------------------------------------------------------------------

/// Fills the N floats of the device buffer buf with dpr32_randf values on nblocks x nthreads GPU
/// threads. Thread j of T gets its seed from dpr32_thread_seeds (seed 15 gives thread 0 the seed
/// 402193) and writes elements j, j + T, ... below N; *seed (when not null; a null seed starts
/// from 1) becomes the last thread's seed, so a following call continues from it. Nothing at all
/// for a null buffer or N <= 0. GPU errors, also a failed allocation or upload of the seed array
/// (then no kernel runs), print "qorcu::dbuff_rand_dpr32 error: <text>". A geometry the GPU
/// refuses (fewer than 1 block or thread, more than 1024 threads a block), seeds that do not fit
/// in host memory and, on the host backend, a buffer that is not live device memory for N floats
/// (the text of an illegal address, as a GPU faults on it) are reported in the same words before
/// anything changes, the seed included, as is a buffer not aligned for floats
/// ("qorcu::dbuff_rand_dpr32: the buffer is not aligned to its element type"). It returns nothing: the printed line is the only sign of
/// a failure. Host only.
void dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads);
/// The same with standard normal dpr32_randnf values (two seed steps per element).
void dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads);
/// Stream-ordered LCG fills (docs/streams.md): the same checks, lines and bits as the forms above,
/// enqueued on `stream` without a wait; *seed takes the last thread's seed as the fill is enqueued
/// (not on a refusal). The kernel derives each thread's seed from the start seed, which the launch
/// carries (dpr32_thread_seed), so that nothing is allocated or uploaded and seeds never run out of
/// host memory. Returns 1 when enqueued (or nothing to do), -1 when it printed a line, and -1 with
/// the pending-error line, enqueuing nothing and leaving *seed as it was, when an error was
/// pending before the call.
int dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads, cudaStream_t stream);
/// Stream-ordered dbuff_rand_dpr32n: enqueues the normal fill on `stream`, never waits; returns 1
/// or -1 as the form above.
int dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads, cudaStream_t stream);
/// The 64-bit family's device fill entry point: it has no effect (allocates, launches and
/// changes nothing); use dbuff_rand_dpr32 for a device fill.
void dbuff_rand_dpr64(float* buf, int N, long* seed, int nblocks, int nthreads);

/** @{ */
/// Kernels of the LCG fills: thread i draws from its own copy of seeds[i].
QORCU_KERNEL void dbuff_rand_dpr32_kf(float* buf, int N, const int* seeds);
QORCU_KERNEL void dbuff_rand_dpr32n_kf(float* buf, int N, const int* seeds);
/** @} */

}  // namespace ridizur
