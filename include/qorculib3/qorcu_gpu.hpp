// The one place that knows which GPU runtime the library is built against: the real CUDA
// runtime (cuda backend) or hostgpu, the stand-in that runs kernels on host threads (host
// backend). Library code uses only the qualifiers and the launch helper defined here.
//
// Qualifiers: QORCU_HD marks what runs on the host and in kernels, QORCU_DEVICE what runs in
// kernels only, QORCU_KERNEL a kernel. A function without a qualifier runs on the host only (the
// compiler's default), and its comment says "host only"; QORCU_HOST (__host__) is for users' code
// that wants to say so.
#pragma once

#include <cstddef>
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
inline void qorcu_launch(void (*kernel)(P...), dim3 blocks, dim3 threads, A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    hostgpu::launch(kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// qorcu_launch for a kernel whose body has no effect but one qorcu_grid_stride call (it may
/// compute the call's arguments from its parameters), as the library's buffer kernels are: the
/// same launch on a GPU; on the host backend only the host threads that run the loop's spans run
/// the kernel, so that a grid of many threads and few elements costs as little as its elements;
/// host only.
template <class... P, class... A>
inline void qorcu_launch_grid_stride(void (*kernel)(P...), dim3 blocks, dim3 threads, A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    hostgpu::launch_grid_stride(kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// One thread's part of the grid-stride loop of a 1-D launch, as the GPU runs it: thread t of
/// T = blockDim.x * gridDim.x starts its state with init(t), calls step(state, i) for i = t,
/// t + T, t + 2T, ... below n in that order, and ends with finish(state, t).
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride_thread(long long n, Init init, Step step, Finish finish) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    auto state = init(t);
    for (long long i = t; i < n; i += stride) step(state, i);
    finish(state, t);
}

/// The grid-stride loop every library kernel is built on; a kernel's body is this one call, made
/// by every thread. Each thread sees its own indices in its own order (qorcu_grid_stride_thread).
/// On the GPU each thread runs its own part; on the host backend hostgpu runs a span of blocks
/// at once, its threads in lockstep, so that the buffer is walked in address order.
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride(long long n, Init init, Step step, Finish finish) {
#if defined(QORCU_BACKEND_CUDA)
    qorcu_grid_stride_thread(n, init, step, finish);
#else
    hostgpu::grid_stride(n, init, step, finish);
#endif
}

/// The same for kernels without per-thread state: step(i) for each of the thread's indices.
template <class Step>
QORCU_DEVICE inline void qorcu_grid_stride(long long n, Step step) {
#if defined(QORCU_BACKEND_CUDA)
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) step(i);
#else
    hostgpu::grid_stride(n, step);
#endif
}
#endif  // kernels and launches: CUDA sources, or any source on the host backend

/// True when a kernel may be given [ptr, ptr + bytes) to write: on the host backend, when the
/// range lies inside one live device block (the stand-in's kernels could write any host memory,
/// so the library asks first); on the cuda backend always, as the runtime itself reports a bad
/// address when the kernel runs; host only.
inline bool qorcu_is_device_range(const void* ptr, std::size_t bytes) {
#if defined(QORCU_BACKEND_CUDA)
    (void)ptr;
    (void)bytes;
    return true;
#else
    return hostgpu::is_device_range(ptr, bytes);
#endif
}

}  // namespace ridizur

/// Written after QORCU_KERNEL: the kernel runs in blocks of at most `threads` threads, and its
/// registers are budgeted so that every block size up to that can launch (CUDA's launch bounds,
/// under nvcc); nothing elsewhere.
#if defined(__CUDACC__)
#define QORCU_MAX_BLOCK_THREADS(threads) __launch_bounds__(threads)
#else
#define QORCU_MAX_BLOCK_THREADS(threads)
#endif
