// The one place that knows which GPU runtime the library is built against: the real CUDA
// runtime (cuda backend) or hostgpu, the stand-in that runs kernels on host threads (host
// backend). Library code uses only the qualifiers and the launch helper defined here.
#pragma once

#include <utility>

#if defined(QORCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#define QORCU_HD __host__ __device__
#define QORCU_HOST __host__
#define QORCU_DEVICE __device__
#define QORCU_KERNEL __global__
#else
#if defined(__CUDACC__)
#error "qorculib3: CUDA compilation needs the cuda backend (QORCU_BACKEND_CUDA)"
#endif
#include <hostgpu/runtime.hpp>

#include <vector>
#define QORCU_HD
#define QORCU_HOST
#define QORCU_DEVICE
#define QORCU_KERNEL
#endif

/// 1 while compiling device code (the GPU pass of nvcc), 0 for host code on either backend.
#if defined(__CUDA_ARCH__)
#define QORCU_DEVICE_PASS 1
#else
#define QORCU_DEVICE_PASS 0
#endif

namespace ridizur {

// Plain C++ sources on the cuda backend see the runtime's host API only: no kernels there.
#if defined(__CUDACC__) || !defined(QORCU_BACKEND_CUDA)
/// Launches a kernel over `blocks` x `threads`, on the default stream, without dynamic shared
/// memory; host only. Errors show in cudaGetLastError, as after any launch.
template <class... P, class... A>
QORCU_HOST inline void qorcu_launch(void (*kernel)(P...), dim3 blocks, dim3 threads, A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    hostgpu::launch(kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// One thread's part of the grid-stride loop of a 1-D launch: thread t of T = blockDim.x *
/// gridDim.x starts its state with init(t), calls step(state, i) for i = t, t + T, t + 2T, ...
/// below n in that order, and ends with finish(state, t).
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride_thread(long long n, Init init, Step step, Finish finish) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    auto state = init(t);
    for (long long i = t; i < n; i += stride) step(state, i);
    finish(state, t);
}

#if !defined(QORCU_BACKEND_CUDA)
/// The same loop for a run of consecutive blocks (the host backend's blocks_in_run of them,
/// starting with this one), run by the first block's thread 0 with their threads in lockstep:
/// row by row, each row a contiguous run of indices, at most lockstep_threads threads at a time
/// (which bounds the memory for their states). Every thread still sees its own indices in its
/// own order, so results are those of qorcu_grid_stride_thread.
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride_block(long long n, Init init, Step step, Finish finish) {
    if (threadIdx.x != 0 || hostgpu::detail::blocks_in_run == 0) return;
    constexpr long long lockstep_threads = 65536;
    const long long threads = blockDim.x;
    const long long run_first = static_cast<long long>(blockIdx.x) * threads;
    const long long run_end = run_first + threads * hostgpu::detail::blocks_in_run;
    const long long group = threads * (lockstep_threads > threads ? lockstep_threads / threads : 1);
    const long long stride = threads * gridDim.x;
    using state_type = decltype(init(run_first));
    thread_local std::vector<state_type> storage;  // reused from launch to launch
    for (long long first = run_first; first < run_end; first += group) {
        const long long width = run_end - first < group ? run_end - first : group;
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
#endif

/// The grid-stride loop every library kernel is built on; a kernel's body is this one call. On
/// the GPU each thread runs its own part. On the host backend a block's threads run in lockstep:
/// run one after another, each would walk its own column of the buffer and miss the cache at
/// nearly every element, several times slower than the same loop written for the host.
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride(long long n, Init init, Step step, Finish finish) {
#if defined(QORCU_BACKEND_CUDA)
    qorcu_grid_stride_thread(n, init, step, finish);
#else
    if (blockDim.y == 1 && blockDim.z == 1)
        qorcu_grid_stride_block(n, init, step, finish);
    else
        qorcu_grid_stride_thread(n, init, step, finish);
#endif
}
#endif  // kernels and launches: CUDA sources, or any source on the host backend

}  // namespace ridizur
