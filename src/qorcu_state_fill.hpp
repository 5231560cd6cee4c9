// The device fill skeleton of the generators whose state is copied per GPU thread (xoroshiro
// states, LCG seeds): the kernel body, the check of a fill's arguments, and the host driver that
// uploads the states, launches, reports and frees. Internal to the library's sources.
#pragma once

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "qorculib3/qorcu_gpu.hpp"
#include "qorcu_device_ops.hpp"

#include <cstddef>
#include <cstdio>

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

/// The most threads a block may have, on every GPU the library supports and on the host backend.
constexpr long long max_threads_per_block = 1024;

/// True when a device fill of the N elements at buf can be launched: a buffer, 1 or more blocks of
/// 1 to 1024 threads, and (host backend) memory a kernel can reach. Otherwise prints `message` (a
/// format with one %s) with the runtime's text for the refusal (an invalid argument, an invalid
/// launch configuration, an illegal address): the fill then does nothing at all, since a GPU
/// would fault on the buffer or refuse the grid.
template <class T>
bool fill_launchable(const T* buf, int N, long long blocks, long long threads, const char* message) {
    const cudaError_t refusal = buf == nullptr ? cudaErrorInvalidValue
                                : blocks < 1 || threads < 1 || threads > max_threads_per_block ? cudaErrorInvalidConfiguration
                                                                                                : cudaSuccess;
    if (refusal != cudaSuccess) std::printf(message, cudaGetErrorString(refusal));
    return refusal == cudaSuccess && !refuse_unreachable(buf, N, message);
}

/// Host driver: uploads the `count` states (one per launched thread), runs kernel(buf, N, extra...,
/// states) on blocks x threads, waits and reports a GPU error with `message` (a format with one
/// %s), then frees the states. Without the uploaded states no kernel runs, and the failed
/// allocation or copy is what the report prints.
template <class Kernel, class T, class State, class... Extra>
void launch_state_fill(Kernel kernel, dim3 blocks, dim3 threads, const State* states, std::size_t count,
                       const char* message, T* buf, int N, Extra... extra) {
    State* const device_states = device_alloc<State>(count);
    if (device_states != nullptr && copy_to_device(device_states, states, count))
        qorcu_launch_grid_stride(kernel, blocks, threads, buf, N, extra..., static_cast<const State*>(device_states));
    cuda_sync_report(message);
    cudaFree(device_states);
}

}  // namespace detail
}  // namespace ridizur
