/// \file
/// Reductions whose bits depend on the data and N alone: the sum and the extremes of a device
/// buffer (stream-ordered, or waiting for the result) and of a host buffer (on host workers).
///
/// The order of operations is fixed by N and the element indices, never by the grid, the GPU,
/// the worker count or the backend, so a device buffer and a host buffer with the same contents
/// give the same bits on every GPU and every machine:
/// - leaf m holds the 32 elements [32m, 32m + 32) (the last leaf may hold fewer); its value is
///   the pairwise tree over its elements taken as 32/L rows of L = 16 / sizeof(T) (4 for float
///   and int, 2 for double): first across the rows for each of the L positions, then across the
///   L positions;
/// - the M leaves are dealt into P columns, P = M up to 65536 leaves, else the larger of 65536 and
///   ceil(M / 16), so that a column holds at most 16 leaves: leaf m is row m / P of column m % P,
///   and a column's value is the pairwise tree over its rows;
/// - the result is the pairwise tree over the P column values.
/// The pairwise tree over n values in order is the aligned binary tree: (v0 + v1) + (v2 + v3)
/// and so on, level by level, a value without a right partner passed up unchanged. So a float
/// or double sum is correctly rounded addition at most ceil(log2 N) + 1 levels deep, and its
/// error is at most about (ceil(log2 N) + 1) u sum |x| (u = 2^-24 for float, 2^-53 for double),
/// where a left-to-right sum's bound grows with N.
///
/// Sums: IEEE additions; a NaN result is the library's quiet NaN (fnan, nan), whichever NaN the
/// additions met. int sums wrap around (two's complement) where they overflow, as dbuff_sum's do.
/// Extremes: NaN elements are ignored (the result is NaN, the library's quiet NaN, only when
/// every element is NaN) and -0 counts as less than +0; both rules make the extremes the same
/// whatever the order in which elements meet, unlike dbuff_minmax's ordered comparisons, where a
/// NaN element 0 wins and the sign of a zero result depends on the order. An empty buffer
/// (N == 0) gives 0 for the sum and for both extremes.
///
/// Device forms. The stream-ordered forms check their arguments, enqueue their work on `stream`
/// (a temporary block of one value per column, allocated and freed in the stream's order: at
/// most 65536 values up to 2^25 elements, one per 512 elements beyond) and
/// return without waiting: 1 when enqueued; -1 with a one-line message "<name>: ..." when refused,
/// or "<name>: cuda error <text>" when the runtime refused an allocation or a launch (then the
/// result is not written). As every stream-ordered entry point, they refuse to start on top of a
/// runtime error that was pending before the call (a runtime without a usable device keeps one
/// pending): it is left pending for its owner, and they print "<name>: a runtime error was pending
/// before the call (<text>); nothing enqueued". Errors of the enqueued work surface where the caller waits for the stream.
/// The result lands in device memory when the stream reaches it. The grid is sized to the device
/// (its occupancy, asked once per device, kernel and block size), and where the buffer's alignment
/// allows, its elements are read with 128-bit loads, each warp's in address order (leaves that
/// straddle the buffer's ends are read element by element). The release threshold of the device's
/// default pool is raised (never lowered) to the temporary block, so that it stays mapped between
/// calls. On a device without memory pools the stream forms refuse in one line, "<name>: the device
/// has no memory pools, ...". The waiting forms do the same on the legacy default stream and copy
/// the result back; without memory pools they take ordinary blocks instead.
#pragma once

#include "qorcu_gpu.hpp"

namespace ridizur {

/// Enqueues on `stream` the tree sum of the N elements of the device buffer buf, written to the
/// device address out. 1 when enqueued, -1 (with its message) when refused; see the file's
/// description. Host only; T = float, double or int.
template <class T>
int dbuff_tree_sum(const T* buf, long long N, T* out, cudaStream_t stream);
/// The same on nblocks x nthreads GPU threads for the pass over the elements (nblocks >= 1,
/// nthreads 1 to 256, rounded up to whole warps of 32, whose threads share their loads), in place
/// of the grid sized to the device: the same bits.
template <class T>
int dbuff_tree_sum(const T* buf, long long N, T* out, cudaStream_t stream, int nblocks, int nthreads);

/// The tree sum of the N elements of the device buffer buf, waiting for it; 0 after a refusal
/// or a GPU error, which it reports in one line "dbuff_tree_sum: ...". Host only.
template <class T>
T dbuff_tree_sum(const T* buf, long long N);

/// Enqueues on `stream` the extremes of the N elements of the device buffer buf, written to the
/// device addresses out_min and out_max, either of which may be null (not written). 1 when
/// enqueued, -1 (with its message) when refused. Host only; T = float, double or int.
template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* out_min, T* out_max, cudaStream_t stream);
/// The same on nblocks x nthreads GPU threads for the pass over the elements, as dbuff_tree_sum.
template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* out_min, T* out_max, cudaStream_t stream, int nblocks,
                      int nthreads);

/// The extremes of the N elements of the device buffer buf, waiting for them, stored to the host
/// addresses minout and maxout where those are not null; 1, or -1 after a refusal or a GPU error
/// (reported in one line "dbuff_tree_minmax: ...", both results then 0). Host only.
template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout);

/** @{ */
/// The tree sum of the N elements of the host buffer buf on the thread plan's workers for N (at
/// most one per 4 MiB of elements, so that a small buffer takes one), or on nworkers host threads; the same bits as dbuff_tree_sum of the same elements. 0 after a
/// refusal (negative N, null buffer, device memory, nworkers < 1, no host memory), reported in
/// one line "hbuff_tree_sum: ...". Host only; T = float, double or int.
template <class T>
T hbuff_tree_sum(const T* buf, long long N);
template <class T>
T hbuff_tree_sum(const T* buf, long long N, int nworkers);
/** @} */

/** @{ */
/// The extremes of the N elements of the host buffer buf, on the thread plan's workers (as
/// hbuff_tree_sum) or on nworkers, stored to minout and maxout where those are not null; the same bits as
/// dbuff_tree_minmax. 1, or -1 after a refusal (reported in one line "hbuff_tree_minmax: ...",
/// both results then 0). Host only; T = float, double or int.
template <class T>
int hbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout);
template <class T>
int hbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout, int nworkers);
/** @} */

}  // namespace ridizur
