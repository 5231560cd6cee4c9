// The one printing function of the library's messages, device copies that report failure by
// their result, and the tests of a buffer that a kernel or the host would fault on. Internal to
// the library's sources; allocations go through device_block (qorculib3/detail/qorcu_device_block.hpp).
#pragma once

#include "qorculib3/qorcu_gpu.hpp"

#include <cstddef>
#include <cstdint>

namespace ridizur {
namespace detail {

/// Prints one line of a GPU entry point's report: the library's messages go through here, so
/// that the compiler checks every format against its arguments.
void print_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

/// The bytes of n > 0 elements of E, or SIZE_MAX where more elements than an address can span.
template <class E>
std::size_t span_bytes(long long n) {
    const bool addressable = static_cast<unsigned long long>(n) <= SIZE_MAX / sizeof(E);
    return addressable ? sizeof(E) * static_cast<std::size_t>(n) : SIZE_MAX;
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
    return n > 0 && hostgpu::faults_on(buf, span_bytes<E>(n));
#endif
}

/// The same for host code given the n elements at buf: on the host backend, when they share a
/// byte with a live device block (hostgpu::host_faults_on), which the host of a GPU machine cannot
/// address; never on the cuda backend, where a host path asks the runtime nothing.
template <class E>
bool host_faults_on(const E* buf, long long n) {
#if defined(QORCU_BACKEND_CUDA)
    (void)buf;
    (void)n;
    return false;
#else
    return n > 0 && hostgpu::host_faults_on(buf, span_bytes<E>(n));
#endif
}

/// True, after printing "<name>: the buffer is device memory, which the host cannot reach", when
/// host code given the n elements at buf would fault on them (host_faults_on): the host fill then
/// writes nothing and fails, so that a device pointer passed for a host one fails on the host
/// backend as on a GPU machine.
template <class E>
bool refuse_device_memory(const E* buf, long long n, const char* name) {
    if (!host_faults_on(buf, n)) return false;
    print_report("%s: the buffer is device memory, which the host cannot reach\n", name);
    return true;
}

}  // namespace detail
}  // namespace ridizur
