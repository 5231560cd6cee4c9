// hostgpu's execution engine: the block runner behind launches and the lockstep grid-stride loop.
// Private to hostgpu: reach it through <hostgpu/runtime.hpp>.
#pragma once

#if !defined(HOSTGPU_RUNTIME_INTERNAL)
#error "hostgpu/detail/engine.hpp is private to hostgpu: include <hostgpu/runtime.hpp> instead"
#endif

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace hostgpu {
namespace detail {

/// For the block now running: how many consecutive blocks of a 1-D grid, starting with this one,
/// the same host thread runs back to back (0 for a block that is not the first of such a run; 1
/// in grids of more dimensions).
extern thread_local unsigned blocks_in_run;

/// What grid_stride records, instead of running, while a launch of the grid-stride form asks its
/// kernel how much work the grid has: the loop's n, and whether its threads have init and finish.
/// n < 0 when the kernel made no grid_stride call.
struct grid_stride_plan {
    long long n = -1;
    bool per_thread_ends = false;
};

/// Non-null on the launching thread while it asks a kernel for its plan.
extern thread_local grid_stride_plan* plan_request;

/// While accesses are counted, the thread of a lockstep group whose init, step or finish runs
/// (its index t); -1 elsewhere, where the built-in indices name the thread.
extern thread_local long long counted_thread;

/// Points plan_request at its plan for the lifetime of the scope, also when the kernel throws.
class plan_scope {
public:
    plan_scope() { plan_request = &plan; }
    ~plan_scope() { plan_request = nullptr; }
    plan_scope(const plan_scope&) = delete;
    plan_scope& operator=(const plan_scope&) = delete;
    grid_stride_plan plan;
};

/// Enqueues a grid on `stream` that runs `run_block(launch)` once per block, with blockIdx,
/// blockDim and gridDim set, the blocks spread over the pool in spans of consecutive blocks; checks
/// the device, the stream and the geometry first. The launch is shared with the enqueued work,
/// which may run after the call returns. A non-null `plan` is called once, on the thread that runs
/// the grid, before it: the grid's grid-stride plan, which lets a grid of many threads but little
/// work run on that thread.
cudaError_t enqueue_grid(cudaStream_t stream, dim3 grid, dim3 block, void (*run_block)(const void* launch),
                         std::shared_ptr<const void> launch, grid_stride_plan (*plan)(const void* launch) = nullptr);

/// The state of the stateless loop, whose threads have no init or finish.
struct no_state {};

/// Live thread states of one lockstep group, which bounds the memory a wide span needs.
constexpr long long lockstep_threads = 65536;

/// The whole span of blocks that this block leads, run in lockstep groups by its threads with
/// threadIdx.x = 0 (one for each y and z of a block of more dimensions, as the index t ignores
/// them). Every thread still sees its own indices in its own order.
template <class Init, class Step, class Finish>
void grid_stride_span(long long n, Init& init, Step& step, Finish& finish) {
    using state_type = decltype(init(0LL));
    if (plan_request != nullptr) {
        *plan_request = grid_stride_plan{n, !std::is_same<state_type, no_state>::value};
        return;
    }
    if (threadIdx.x != 0 || blocks_in_run == 0) return;
    const long long threads = blockDim.x;
    const long long span_first = static_cast<long long>(blockIdx.x) * threads;
    const long long span_end = span_first + threads * blocks_in_run;
    const long long group = threads * (lockstep_threads > threads ? lockstep_threads / threads : 1);
    const long long stride = threads * gridDim.x;
    thread_local std::vector<state_type> storage;  // reused from launch to launch
    const bool counted = counting.load(std::memory_order_relaxed);
    const auto as_thread = [counted](long long t) {
        if (counted) counted_thread = t;
    };
    for (long long first = span_first; first < span_end; first += group) {
        const long long width = span_end - first < group ? span_end - first : group;
        storage.resize(static_cast<std::size_t>(width));
        state_type* const state = storage.data();
        for (long long t = 0; t < width; ++t) as_thread(first + t), state[t] = init(first + t);
        for (long long row = first; row < n; row += stride) {
            const long long end = n - row < width ? n : row + width;
            for (long long i = row; i < end; ++i) as_thread(first + (i - row)), step(state[i - row], i);
        }
        for (long long t = 0; t < width; ++t) as_thread(first + t), finish(state[t], first + t);
    }
    as_thread(-1);
}

/// A kernel with its arguments, as a launch keeps them for every thread.
template <class... P>
struct launch_args {
    void (*kernel)(P...);
    std::tuple<std::decay_t<P>...> params;

    void run_thread(uint3 thread) const {
        threadIdx = thread;
        std::apply(kernel, params);
    }
};

}  // namespace detail

template <class... P, class... A>
cudaError_t launch(cudaStream_t stream, void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    using launch_args = detail::launch_args<P...>;
    auto la = std::make_shared<const launch_args>(
        launch_args{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)});
    auto run_block = [](const void* p) {
        const launch_args& l = *static_cast<const launch_args*>(p);
        const uint3 dim = blockDim;
        for (unsigned z = 0; z < dim.z; ++z)
            for (unsigned y = 0; y < dim.y; ++y)
                for (unsigned x = 0; x < dim.x; ++x) l.run_thread(uint3{x, y, z});
    };
    return detail::enqueue_grid(stream, grid, block, run_block, std::move(la));
}

template <class... P, class... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    return launch(cudaStream_t{}, kernel, grid, block, std::forward<A>(args)...);
}

template <class... P, class... A>
cudaError_t launch_grid_stride(cudaStream_t stream, void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    using launch_args = detail::launch_args<P...>;
    auto la = std::make_shared<const launch_args>(
        launch_args{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)});
    // Only the threads that run spans: every other thread's grid_stride call returns at once,
    // and its kernel does nothing else.
    auto run_block = [](const void* p) {
        if (detail::blocks_in_run == 0) return;
        const launch_args& l = *static_cast<const launch_args*>(p);
        const uint3 dim = blockDim;
        for (unsigned z = 0; z < dim.z; ++z)
            for (unsigned y = 0; y < dim.y; ++y) l.run_thread(uint3{0, y, z});
    };
    auto plan = [](const void* p) {
        const detail::plan_scope scope;
        static_cast<const launch_args*>(p)->run_thread(uint3{0, 0, 0});
        return scope.plan;
    };
    return detail::enqueue_grid(stream, grid, block, run_block, std::move(la), plan);
}

template <class... P, class... A>
cudaError_t launch_grid_stride(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    return launch_grid_stride(cudaStream_t{}, kernel, grid, block, std::forward<A>(args)...);
}

template <class Init, class Step, class Finish>
void grid_stride(long long n, Init init, Step step, Finish finish) {
    detail::grid_stride_span(n, init, step, finish);
}

template <class Step>
void grid_stride(long long n, Step step) {
    grid_stride(
        n, [](long long) { return detail::no_state{}; }, [&step](detail::no_state&, long long i) { step(i); },
        [](detail::no_state&, long long) {});
}

}  // namespace hostgpu
