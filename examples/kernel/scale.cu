// This program's kernels and the host functions that launch them. Given to the target with
// qorculib3_cuda_sources(), the file builds on both backends; plain C++ files call the launchers.
#include "scale.hpp"

#include <qorculib3/qorculib3.hpp>

namespace {

QORCU_KERNEL void scale_kf(float* data, int n, float factor) {
    ridizur::qorcu_grid_stride(n, [=](long long i) { data[i] *= factor; });
}

// A per-thread state: each thread sums its own elements into partial[t].
QORCU_KERNEL void partial_sums_kf(const float* data, int n, float* partial) {
    ridizur::qorcu_grid_stride(
        n, [](long long) { return 0.0f; },                      // the thread's state
        [=](float& acc, long long i) { acc = acc + data[i]; },  // one element
        [=](float& acc, long long t) { partial[t] = acc; });    // the thread's end
}

}  // namespace

int scale(float* device_data, int n, float factor) {
    ridizur::qorcu_launch(scale_kf, dim3(scale_blocks), dim3(scale_threads), device_data, n, factor);
    return ridizur::cuda_sync_report("scale: %s\n");
}

int partial_sums(const float* device_data, int n, float* device_partial) {
    ridizur::qorcu_launch(partial_sums_kf, dim3(scale_blocks), dim3(scale_threads), device_data, n, device_partial);
    return ridizur::cuda_sync_report("partial_sums: %s\n");
}
