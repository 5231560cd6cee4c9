// The device fill skeleton of the generators whose state is copied per GPU thread (xoroshiro
// states, LCG seeds): the kernel body and the host driver that uploads the states, launches,
// reports and frees. Internal to the library's sources.
#pragma once

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "qorculib3/qorcu_gpu.hpp"
#include "qorcu_device_ops.hpp"

#include <cstddef>
#include <vector>

namespace ridizur {
namespace detail {

/// Kernel body: thread t draws from its own copy of states[t] for elements t, t + T, ... below
/// N; the copy is not written back. Every launched thread reads its state.
template <class T, class State, class Draw>
QORCU_DEVICE inline void fill_from_states(T* buf, int N, const State* states, Draw draw) {
    qorcu_grid_stride(
        N, [states](long long t) { return states[t]; }, [buf, draw](State& local, long long i) { buf[i] = draw(&local); },
        [](State&, long long) {});
}

/// Host driver: uploads one state per launched thread, runs kernel(buf, N, extra..., states) on
/// blocks x threads, waits and reports a GPU error with `message` (a format with one %s), then
/// frees the states. Without the uploaded states, or with a null buffer, no kernel runs; a
/// failed allocation or copy is then what the report prints.
template <class Kernel, class T, class State, class... Extra>
void launch_state_fill(Kernel kernel, dim3 blocks, dim3 threads, const std::vector<State>& states,
                       const char* message, T* buf, int N, Extra... extra) {
    State* const device_states = device_alloc<State>(states.size());
    // No states at all belong to a grid that the launch refuses: the launch reports it.
    const bool uploaded =
        states.empty() ||
        (device_states != nullptr &&
         cudaMemcpy(device_states, states.data(), sizeof(State) * states.size(), cudaMemcpyHostToDevice) == cudaSuccess);
    if (uploaded && buf != nullptr)
        qorcu_launch(kernel, blocks, threads, buf, N, extra..., static_cast<const State*>(device_states));
    cuda_sync_report(message);
    cudaFree(device_states);
}

}  // namespace detail
}  // namespace ridizur
