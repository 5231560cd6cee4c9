// The device buffer kernels with their launchers (sum, min/max, set-all) and the LCG device fills.
#include "qorculib3/qorcuarray_dops.hpp"

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "detail/qorcu_driver.hpp"
#include "detail/qorcu_element_types.hpp"
#include "detail/qorcu_state_fill.hpp"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ridizur {

namespace {

struct launch_geometry {
    int blocks;
    int threads;
};

// The reductions run 1 thread up to small_limit elements, else `blocks` blocks whose thread
// count is the square root of a block's share, so a thread works through about as many elements
// as its block has threads and the host combines at most a few thousand partial results.
launch_geometry reduction_geometry(int N, int small_limit, int blocks) {
    if (N <= small_limit) return {1, 1};
    const int threads = int(::sqrtf(float(N / blocks)));
    return {blocks, threads < 1 ? 1 : (threads > 512 ? 512 : threads)};
}

// a + b; integers wrap around (two's complement) where the sum would overflow, as a GPU's adds do.
template <class T>
QORCU_HD inline T add_elements(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return T(U(a) + U(b));
    } else {
        return a + b;
    }
}

}  // namespace

template <class T>
QORCU_KERNEL void dbuff_sum_kf(const T* buf, int N, T* partial) {
    qorcu_grid_stride(
        N, [](long long) { return T(0); }, [buf](T& acc, long long i) { acc = add_elements(acc, buf[i]); },
        // also for a thread without elements: every slot is combined
        [partial](T& acc, long long t) { partial[t] = acc; });
}

template <class T>
T dbuff_sum(const T* buf, int N) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_sum", " error: "});
    if (buf == nullptr || N <= 0 || !run.reachable(buf, N)) return T(0);
    const launch_geometry geometry = reduction_geometry(N, 100, 10);
    std::vector<T> partial(std::size_t(geometry.blocks) * geometry.threads, T(0));
    // Without its buffer no kernel runs and the sum is 0.
    const detail::device_block<T> device_partial = run.scratch<T>(partial.size());
    run.launch_grid_stride(dbuff_sum_kf<T>, dim3(geometry.blocks), dim3(geometry.threads), buf, N,
                           device_partial.get());
    run.sync_report();
    if (!run.read_back(partial.data(), device_partial, partial.size())) return T(0);
    T sum = T(0);
    for (const T& p : partial) sum = add_elements(sum, p);  // in thread order: the rounding depends on it
    return sum;
}

// The host's combination of dbuff_sum, as one GPU thread: the same adds in the same order.
template <class T>
QORCU_KERNEL void dbuff_sum_combine_kf(const T* partial, long long count, T* out) {
    T sum = T(0);
    for (long long t = 0; t < count; ++t) sum = add_elements(sum, partial[t]);
    *out = sum;
}

namespace {

// The start of a stream-ordered reduction: the pending-error rule, a device output (which a
// stream form cannot do without), and what a kernel can reach.
template <class T>
bool stream_reduction_starts(detail::gpu_run& run, const T* buf, int N, std::initializer_list<T*> outputs) {
    if (!run.ok()) return false;  // refused over a pending error
    bool any = false;
    for (T* out : outputs) {
        if (out == nullptr) continue;
        any = true;
        if (!run.reachable(out, 1)) return false;
    }
    if (!any) {
        run.words().say("the output is null");
        return run.fail();
    }
    return buf == nullptr || N <= 0 || run.reachable(buf, N);
}

// The result of an empty reduction (a null buffer or N <= 0): zeros, in the stream's order.
template <class T>
int enqueue_zeros(detail::gpu_run& run, std::initializer_list<T*> outputs, cudaStream_t stream) {
    for (T* out : outputs)
        if (out != nullptr && cudaMemsetAsync(out, 0, sizeof(T), stream) != cudaSuccess) run.fail();
    run.launch_report();
    return run.result();
}

}  // namespace

template <class T>
int dbuff_sum(const T* buf, int N, T* out, cudaStream_t stream) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_sum", " error: "}, stream);
    if (!stream_reduction_starts(run, buf, N, {out})) return run.result();
    if (buf == nullptr || N <= 0) return enqueue_zeros(run, {out}, stream);
    const launch_geometry geometry = reduction_geometry(N, 100, 10);
    const long long count = (long long)(geometry.blocks) * geometry.threads;
    const detail::stream_block<T> partial = run.stream_scratch<T>(std::size_t(count));
    run.launch_grid_stride(dbuff_sum_kf<T>, dim3(geometry.blocks), dim3(geometry.threads), buf, N, partial.get());
    run.launch(dbuff_sum_combine_kf<T>, dim3(1), dim3(1), static_cast<const T*>(partial.get()), count, out);
    run.launch_report();
    return run.result();
}

template <class T>
struct extremes {
    T hi, lo;
};

template <class T>
QORCU_KERNEL void dbuff_minmax_kf(const T* buf, int N, T* partial_max, T* partial_min) {
    qorcu_grid_stride(
        N,
        // The thread's first element starts both extremes (comparing it again with itself
        // changes nothing); ordered comparisons, so a NaN never replaces an extreme and a NaN
        // first element stays.
        [buf, N](long long t) {
            return t < N ? extremes<T>{buf[t], buf[t]} : extremes<T>{T(0), T(0)};
        },
        [buf](extremes<T>& e, long long i) {
            const T v = buf[i];
            e.hi = v > e.hi ? v : e.hi;
            e.lo = v < e.lo ? v : e.lo;
        },
        // A thread without elements leaves its slots as they were.
        [N, partial_max, partial_min](extremes<T>& e, long long t) {
            if (t >= N) return;
            partial_max[t] = e.hi;
            partial_min[t] = e.lo;
        });
}

namespace {

// The extremes of the N elements at buf on the GPU; both 0 when the run fails (a refusal, or a
// GPU error reported in the run's words).
template <class T>
extremes<T> device_extremes(const T* buf, int N) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_minmax", " error: "});
    if (buf == nullptr || N <= 0 || !run.reachable(buf, N)) return {T(0), T(0)};
    const launch_geometry geometry = reduction_geometry(N, 25, 25);
    const std::size_t count = std::size_t(geometry.blocks) * geometry.threads;
    std::vector<T> maxima(count, T(0)), minima(count, T(0));
    // Without both buffers no kernel runs and both results are 0.
    const detail::device_block<T> device_max = run.scratch<T>(count);
    const detail::device_block<T> device_min = run.scratch<T>(count);
    run.launch_grid_stride(dbuff_minmax_kf<T>, dim3(geometry.blocks), dim3(geometry.threads), buf, N, device_max.get(),
                           device_min.get());
    run.sync_report();
    if (!run.read_back(maxima.data(), device_max, count) || !run.read_back(minima.data(), device_min, count))
        return {T(0), T(0)};
    extremes<T> e{maxima[0], minima[0]};
    for (std::size_t i = 1; i < count; ++i) {
        if (maxima[i] > e.hi) e.hi = maxima[i];
        if (minima[i] < e.lo) e.lo = minima[i];
    }
    return e;
}

}  // namespace

template <class T>
void dbuff_minmax(const T* buf, int N, T* minout, T* maxout) {
    const extremes<T> e = device_extremes(buf, N);
    if (minout != nullptr) *minout = e.lo;
    if (maxout != nullptr) *maxout = e.hi;
}

// The host's combination of dbuff_minmax, as one GPU thread: the same comparisons in the same
// order; a null output is not written.
template <class T>
QORCU_KERNEL void dbuff_minmax_combine_kf(const T* partial_max, const T* partial_min, long long count, T* out_min,
                                          T* out_max) {
    extremes<T> e{partial_max[0], partial_min[0]};
    for (long long i = 1; i < count; ++i) {
        if (partial_max[i] > e.hi) e.hi = partial_max[i];
        if (partial_min[i] < e.lo) e.lo = partial_min[i];
    }
    if (out_min != nullptr) *out_min = e.lo;
    if (out_max != nullptr) *out_max = e.hi;
}

template <class T>
int dbuff_minmax(const T* buf, int N, T* out_min, T* out_max, cudaStream_t stream) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_minmax", " error: "}, stream);
    if (!stream_reduction_starts(run, buf, N, {out_min, out_max})) return run.result();
    if (buf == nullptr || N <= 0) return enqueue_zeros(run, {out_min, out_max}, stream);
    const launch_geometry geometry = reduction_geometry(N, 25, 25);
    const long long count = (long long)(geometry.blocks) * geometry.threads;
    const detail::stream_block<T> partial_max = run.stream_scratch<T>(std::size_t(count));
    const detail::stream_block<T> partial_min = run.stream_scratch<T>(std::size_t(count));
    run.launch_grid_stride(dbuff_minmax_kf<T>, dim3(geometry.blocks), dim3(geometry.threads), buf, N, partial_max.get(),
                           partial_min.get());
    run.launch(dbuff_minmax_combine_kf<T>, dim3(1), dim3(1), static_cast<const T*>(partial_max.get()),
               static_cast<const T*>(partial_min.get()), count, out_min, out_max);
    run.launch_report();
    return run.result();
}

template <class T>
QORCU_KERNEL void dbuff_setall_kf(T* buf, int N, T value) {
    qorcu_grid_stride(N, [buf, value](long long i) { qorcu_st(buf + i, value); });
}

namespace {

// Both forms of the set-all: Order is detail::synchronous (wait and report) or a stream (enqueue
// and report the launch's own error), so that the stream form's instance reaches no wait.
template <class T, class Order>
int setall_on(T* buf, int N, T value, int nblocks, int nthreads, Order order) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_setall", " error: "}, order);
    if (!run.ok()) return run.result();  // refused over a pending error (stream form)
    if (buf == nullptr || N <= 0) return qorcu_success;
    if (!run.reachable(buf, N)) return run.result();
    // A negative count becomes a count the GPU refuses, as 0 is: the launch reports it.
    run.launch_grid_stride(dbuff_setall_kf<T>, dim3(unsigned(nblocks)), dim3(unsigned(nthreads)), buf, N, value);
    if constexpr (std::is_same_v<Order, cudaStream_t>)
        run.launch_report();
    else
        run.sync_report();
    return run.result();
}

}  // namespace

template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads) {
    setall_on(buf, N, value, nblocks, nthreads, detail::synchronous{});
}
template <class T>
int dbuff_setall(T* buf, int N, T value, cudaStream_t stream) {
    return setall_on(buf, N, value, qorcu_defnblocks, qorcu_defnthreads, stream);
}
template <class T>
int dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads, cudaStream_t stream) {
    return setall_on(buf, N, value, nblocks, nthreads, stream);
}

#define QORCU_INSTANTIATE_DBUFF_OPS(T)                                    \
    template QORCU_KERNEL void dbuff_sum_kf<T>(const T*, int, T*);        \
    template QORCU_KERNEL void dbuff_minmax_kf<T>(const T*, int, T*, T*); \
    template QORCU_KERNEL void dbuff_setall_kf<T>(T*, int, T);            \
    template T dbuff_sum<T>(const T*, int);                               \
    template int dbuff_sum<T>(const T*, int, T*, cudaStream_t);           \
    template void dbuff_minmax<T>(const T*, int, T*, T*);                 \
    template int dbuff_minmax<T>(const T*, int, T*, T*, cudaStream_t);    \
    template void dbuff_setall<T>(T*, int, T, int, int);                  \
    template int dbuff_setall<T>(T*, int, T, cudaStream_t);               \
    template int dbuff_setall<T>(T*, int, T, int, int, cudaStream_t);
QORCU_FOR_ELEMENT_TYPES(QORCU_INSTANTIATE_DBUFF_OPS)
#undef QORCU_INSTANTIATE_DBUFF_OPS

// ---- LCG fills ---------------------------------------------------------------------------------

namespace {

struct draw_dpr32 {
    QORCU_HD float operator()(int* seed) const { return random::lcg::dpr32_randf(seed); }
};
struct draw_dpr32n {
    QORCU_HD float operator()(int* seed) const { return random::lcg::dpr32_randnf(seed); }
};

// Derives one seed per thread, hands the last one back to the caller and runs the shared
// skeleton on nblocks x nthreads. A refused geometry, or seeds that do not fit in host memory (a
// valid grid may have 2^41 threads), are reported before anything changes.
void fill_with_seeds(void (*kernel)(float*, int, const int*), float* buf, int N, int* seed, int nblocks, int nthreads) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_rand_dpr32", " error: "});  // the same text for both fills
    if (buf == nullptr || N <= 0 || !detail::fill_launchable(run, buf, N, nblocks, nthreads)) return;
    const std::size_t nseeds = std::size_t(nblocks) * std::size_t(nthreads);
    const std::unique_ptr<int[]> seeds(new (std::nothrow) int[nseeds]);
    if (seeds == nullptr) {
        run.words().say("out of host memory");
        return;
    }
    const int last = random::lcg::dpr32_thread_seeds(seed, seeds.get(), long(nseeds));
    if (seed != nullptr) *seed = last;
    detail::run_state_fill(run, kernel, dim3(unsigned(nblocks)), dim3(unsigned(nthreads)), seeds.get(), nseeds, buf, N);
}

}  // namespace

QORCU_KERNEL void dbuff_rand_dpr32_kf(float* buf, int N, const int* seeds) {
    detail::fill_from_states(buf, N, seeds, draw_dpr32{});
}
void dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads) {
    fill_with_seeds(dbuff_rand_dpr32_kf, buf, N, seed, nblocks, nthreads);
}

QORCU_KERNEL void dbuff_rand_dpr32n_kf(float* buf, int N, const int* seeds) {
    detail::fill_from_states(buf, N, seeds, draw_dpr32n{});
}
void dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads) {
    fill_with_seeds(dbuff_rand_dpr32n_kf, buf, N, seed, nblocks, nthreads);
}

namespace {

// Thread t's seed of a fill from `start`, as dpr32_thread_seeds gives it.
struct derive_thread_seed {
    QORCU_HD int operator()(int start, long long t) const { return random::lcg::dpr32_thread_seed(start, t); }
};

// The stream-ordered form of fill_with_seeds: the same checks, and *seed takes the last thread's
// seed as the kernel is enqueued; the kernel derives each thread's seed itself from the start
// seed, which the launch carries, so nothing is uploaded (nor held in host memory).
template <class Draw>
int fill_with_seeds_on(float* buf, int N, int* seed, int nblocks, int nthreads, cudaStream_t stream) {
    detail::gpu_run run(detail::reporter{"qorcu::dbuff_rand_dpr32", " error: "}, stream);  // refuses on a pending error
    if (!run.ok()) return run.result();
    if (buf == nullptr || N <= 0) return qorcu_success;
    if (!detail::fill_launchable(run, buf, N, nblocks, nthreads)) return run.result();
    const int start = seed != nullptr ? *seed : 1;
    if (seed != nullptr) *seed = random::lcg::dpr32_thread_seed(start, (long long)(nblocks)*nthreads - 1);
    run.launch_grid_stride(detail::derived_state_fill_kf<float, int, derive_thread_seed, Draw>, dim3(unsigned(nblocks)),
                           dim3(unsigned(nthreads)), buf, N, start, derive_thread_seed{}, Draw{});
    run.launch_report();
    return run.result();
}

}  // namespace

int dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads, cudaStream_t stream) {
    return fill_with_seeds_on<draw_dpr32>(buf, N, seed, nblocks, nthreads, stream);
}
int dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads, cudaStream_t stream) {
    return fill_with_seeds_on<draw_dpr32n>(buf, N, seed, nblocks, nthreads, stream);
}

// The 64-bit family has no device fill: this entry point does nothing.
void dbuff_rand_dpr64(float*, int, long*, int, int) {}

}  // namespace ridizur
