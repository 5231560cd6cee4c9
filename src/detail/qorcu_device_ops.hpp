// The one printing function of the library's messages, the refusal lines that several entry
// points share, and the tests of a buffer that a kernel or the host would fault on. Internal to
// the library's sources; allocations and copies go through qorculib3/detail/qorcu_device_block.hpp.
#pragma once

#include "qorculib3/qorcu_gpu.hpp"
#include "qorculib3/detail/qorcu_device_block.hpp"

#include <cstddef>
#include <cstdint>

namespace ridizur {
namespace detail {

/// Prints one line of a GPU entry point's report: the library's messages go through here, so
/// that the compiler checks every format against its arguments.
void print_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the refusal lines that several entry points share, each wording written here once ----

/// True, after "<name>: N is negative (<N>)", for N < 0.
inline bool refuses_negative_count(const char* name, long long N) {
    if (N >= 0) return false;
    print_report("%s: N is negative (%lld)\n", name, N);
    return true;
}

/// True, after "<name>: the buffer is null", for a null buffer of N > 0 elements.
inline bool refuses_null_buffer(const char* name, const void* buf, long long N) {
    if (N <= 0 || buf != nullptr) return false;
    print_report("%s: the buffer is null\n", name);
    return true;
}

/// True, after "<name>: the buffer is not aligned to its element type", when buf is no multiple
/// of alignof(T): its elements would be read or written through misaligned pointers, undefined
/// behaviour on the host and a fault on a GPU.
template <class T>
bool refuses_misaligned(const char* name, const T* buf) {
    if (reinterpret_cast<std::uintptr_t>(buf) % alignof(T) == 0) return false;
    print_report("%s: the buffer is not aligned to its element type\n", name);
    return true;
}

/// True, after "<name>: nworkers must be at least 1 (got <nworkers>)", for nworkers < 1.
inline bool refuses_workers(const char* name, int nworkers) {
    if (nworkers >= 1) return false;
    print_report("%s: nworkers must be at least 1 (got %d)\n", name, nworkers);
    return true;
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
