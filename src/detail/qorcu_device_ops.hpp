// Device copies that report failure by their result, and the test of a buffer a kernel would
// fault on. Internal to the library's sources; allocations go through device_block
// (qorcu_driver.hpp).
#pragma once

#include "qorculib3/qorcu_gpu.hpp"

#include <cstddef>
#include <cstdint>

namespace ridizur {
namespace detail {

/// Copies n elements from the host to the device; false (the error pending) when the copy failed.
template <class E>
bool copy_to_device(E* device, const E* host, std::size_t n) {
    return cudaMemcpy(device, host, sizeof(E) * n, cudaMemcpyHostToDevice) == cudaSuccess;
}

/// Copies n elements from the device to the host; false (the error pending) when the copy failed.
template <class E>
bool copy_to_host(E* host, const E* device, std::size_t n) {
    return cudaMemcpy(host, device, sizeof(E) * n, cudaMemcpyDeviceToHost) == cudaSuccess;
}

/// True when a kernel given the n elements at buf would fault on them: on the host backend, when
/// a device is present and they are not live device memory (hostgpu::faults_on; more elements
/// than an address can span count as such), since the stand-in's kernels would reach host memory
/// instead; never on the cuda backend, where the GPU faults by itself and the runtime reports it.
/// False for n <= 0, which a kernel never touches.
template <class E>
bool kernel_faults_on(const E* buf, long long n) {
#if defined(QORCU_BACKEND_CUDA)
    (void)buf;
    (void)n;
    return false;
#else
    if (n <= 0) return false;
    const bool addressable = static_cast<unsigned long long>(n) <= SIZE_MAX / sizeof(E);
    return hostgpu::faults_on(buf, addressable ? sizeof(E) * static_cast<std::size_t>(n) : SIZE_MAX);
#endif
}

}  // namespace detail
}  // namespace ridizur
