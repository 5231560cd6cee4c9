// The device fill skeleton of the generators whose state is copied per GPU thread (xoroshiro
// states, LCG seeds): the kernel body, the check of a fill's arguments, and the run that uploads
// the states, launches and reports. Internal to the library's sources.
#pragma once

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "qorculib3/qorcu_gpu.hpp"
#include "qorcu_driver.hpp"

#include <cstddef>

namespace ridizur {
namespace detail {

/// Kernel body: thread t draws from the state state_of(t) for elements t, t + T, ... below N.
template <class T, class StateOf, class Draw>
QORCU_DEVICE inline void fill_drawing(T* buf, int N, StateOf state_of, Draw draw) {
    using State = decltype(state_of(0LL));
    qorcu_grid_stride(
        N, state_of, [buf, draw](State& local, long long i) { buf[i] = draw(&local); }, [](State&, long long) {});
}

/// Kernel body: thread t draws from its own copy of states[t] for elements t, t + T, ... below
/// N; the copy is not written back. Every launched thread reads its state.
template <class T, class State, class Draw>
QORCU_DEVICE inline void fill_from_states(T* buf, int N, const State* states, Draw draw) {
    fill_drawing(
        buf, N, [states](long long t) { return states[t]; }, draw);
}

/// The stream-ordered fills' kernel: thread t derives its own state from the value `from`, which
/// the launch carries (derive(from, t) gives the state that the waiting form uploads for thread
/// t), so that no host memory has to outlive the call and a captured launch replays as it was
/// made.
template <class T, class From, class Derive, class Draw>
QORCU_KERNEL void derived_state_fill_kf(T* buf, int N, From from, Derive derive, Draw draw) {
    fill_drawing(
        buf, N, [from, derive](long long t) { return derive(from, t); }, draw);
}

/// The most threads a block may have, on every GPU the library supports and on the host backend.
constexpr long long max_threads_per_block = 1024;

/// True when a device fill of the N elements at buf can be launched: a buffer aligned for T, 1 or
/// more blocks of 1 to 1024 threads, and (host backend) memory a kernel can reach. Otherwise `run`
/// refuses with the runtime's text for the refusal (an invalid argument, an invalid launch
/// configuration, an illegal address), or for a misaligned buffer with the tree reductions' line
/// in the run's name: the fill then does nothing at all, since a GPU would fault on the buffer or
/// refuse the grid.
template <class T>
bool fill_launchable(gpu_run& run, const T* buf, int N, long long blocks, long long threads) {
    if (buf == nullptr) return run.refuse(cudaErrorInvalidValue);
    if (!run.aligned(buf)) return false;
    if (blocks < 1 || threads < 1 || threads > max_threads_per_block) return run.refuse(cudaErrorInvalidConfiguration);
    return run.reachable(buf, N);
}

/// Uploads the `count` states (one per launched thread), runs kernel(buf, N, extra..., states) on
/// blocks x threads, waits and reports a GPU error in the run's words; the states are freed on
/// return. Without the uploaded states no kernel runs, and the failed allocation or copy is what
/// the report prints. True when nothing was reported.
template <class Kernel, class T, class State, class... Extra>
bool run_state_fill(gpu_run& run, Kernel kernel, dim3 blocks, dim3 threads, const State* states, std::size_t count,
                    T* buf, int N, Extra... extra) {
    const device_block<State> device_states = run.upload(states, count);
    run.launch_grid_stride(kernel, blocks, threads, buf, N, extra..., static_cast<const State*>(device_states.get()));
    return run.sync_report();
}

}  // namespace detail
}  // namespace ridizur
