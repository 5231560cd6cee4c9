// The partial sums' kernel and its stream-ordered launch. Given to the target with
// qorculib3_cuda_sources(), the file builds on both backends.
#include "sum.hpp"

#include <qorculib3/qorculib3.hpp>

namespace {

// Each thread sums its own elements into partial[t]: exact, in 64-bit integers.
template <class T>
QORCU_KERNEL void partial_sums_kf(const T* data, long long n, unsigned long long* partial) {
    ridizur::qorcu_grid_stride(
        n, [](long long) { return 0ull; },
        [=](unsigned long long& acc, long long i) { acc += static_cast<unsigned long long>(data[i]); },
        [=](unsigned long long& acc, long long t) { partial[t] = acc; });
}

template <class T>
int enqueue(const T* device_data, long long n, unsigned long long* device_partial, cudaStream_t stream) {
    ridizur::qorcu_launch_grid_stride(stream, partial_sums_kf<T>, dim3(sum_blocks), dim3(sum_threads), device_data, n,
                                      device_partial);
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}

}  // namespace

int enqueue_partial_sums(const std::uint32_t* device_data, long long n, unsigned long long* device_partial,
                         cudaStream_t stream) {
    return enqueue(device_data, n, device_partial, stream);
}

int enqueue_partial_sums(const int* device_data, long long n, unsigned long long* device_partial, cudaStream_t stream) {
    return enqueue(device_data, n, device_partial, stream);
}
