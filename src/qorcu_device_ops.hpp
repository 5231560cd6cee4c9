// Device allocation and copies that report failure by their result, and the report of a pending
// runtime error. Internal to the library's sources.
#pragma once

#include "qorculib3/qorcu_gpu.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ridizur {
namespace detail {

/// A device block of n elements of E, or null when it cannot be allocated; the runtime's error
/// then stays pending, for the report that follows the operation.
template <class E>
E* device_alloc(std::size_t n) {
    E* block = nullptr;
    if (cudaMalloc(&block, sizeof(E) * n) != cudaSuccess) return nullptr;
    return block;
}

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

/// True, after printing `format` (a printf format with one %s) with the runtime's text for an
/// illegal address, when a kernel given the n elements at buf would fault on them
/// (kernel_faults_on): the entry point then launches nothing and returns as after a GPU fault, so
/// that a host pointer passed for a device one fails on the host backend as on a GPU. Compiles to
/// nothing on the cuda backend, where the GPU faults by itself.
template <class E>
bool refuse_unreachable(const E* buf, long long n, const char* format) {
    if (!kernel_faults_on(buf, n)) return false;
    std::printf(format, cudaGetErrorString(cudaErrorIllegalAddress));
    return true;
}

/// Prints `format` (a printf format with one %s) with the text of the calling thread's pending
/// runtime error and clears it; returns 1, or 0 without a word when no error is pending.
int report_pending_error(const char* format);

}  // namespace detail
}  // namespace ridizur
