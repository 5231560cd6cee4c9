// hostgpu's execution engine: the block runner behind launches and the lockstep grid-stride loop.
// Private to hostgpu: reach it through <hostgpu/runtime.hpp>.
#pragma once

#if !defined(HOSTGPU_RUNTIME_INTERNAL)
#error "hostgpu/detail/engine.hpp is private to hostgpu: include <hostgpu/runtime.hpp> instead"
#endif

#include <cstddef>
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

/// Runs `run_block(launch)` once per block, with blockIdx, blockDim and gridDim set, the blocks
/// spread over the pool in spans of consecutive blocks; checks the geometry and the device first.
cudaError_t run_grid(dim3 grid, dim3 block, void (*run_block)(const void* launch), const void* launch);

/// Live thread states of one lockstep group, which bounds the memory a wide span needs.
constexpr long long lockstep_threads = 65536;

/// The whole span of blocks that this block leads, run in lockstep groups by its threads with
/// threadIdx.x = 0 (one for each y and z of a block of more dimensions, as the index t ignores
/// them). Every thread still sees its own indices in its own order.
template <class Init, class Step, class Finish>
void grid_stride_span(long long n, Init& init, Step& step, Finish& finish) {
    if (threadIdx.x != 0 || blocks_in_run == 0) return;
    const long long threads = blockDim.x;
    const long long span_first = static_cast<long long>(blockIdx.x) * threads;
    const long long span_end = span_first + threads * blocks_in_run;
    const long long group = threads * (lockstep_threads > threads ? lockstep_threads / threads : 1);
    const long long stride = threads * gridDim.x;
    using state_type = decltype(init(span_first));
    thread_local std::vector<state_type> storage;  // reused from launch to launch
    for (long long first = span_first; first < span_end; first += group) {
        const long long width = span_end - first < group ? span_end - first : group;
        storage.resize(static_cast<std::size_t>(width));
        state_type* const state = storage.data();
        for (long long t = 0; t < width; ++t) state[t] = init(first + t);
        for (long long row = first; row < n; row += stride) {
            const long long end = n - row < width ? n : row + width;
            for (long long i = row; i < end; ++i) step(state[i - row], i);
        }
        for (long long t = 0; t < width; ++t) finish(state[t], first + t);
    }
}

struct no_state {};

}  // namespace detail

template <class... P, class... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    struct launch_args {
        void (*kernel)(P...);
        std::tuple<std::decay_t<P>...> params;
    };
    const launch_args la{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
    auto run_block = [](const void* p) {
        const launch_args& l = *static_cast<const launch_args*>(p);
        const uint3 dim = blockDim;
        for (unsigned z = 0; z < dim.z; ++z)
            for (unsigned y = 0; y < dim.y; ++y)
                for (unsigned x = 0; x < dim.x; ++x) {
                    threadIdx = uint3{x, y, z};
                    std::apply(l.kernel, l.params);
                }
    };
    return detail::run_grid(grid, block, run_block, &la);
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
