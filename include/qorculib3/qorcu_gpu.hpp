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
#endif

}  // namespace ridizur
