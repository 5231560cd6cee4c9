// A kernel of the consuming project, compiled for the library's backend by qorculib3_cuda_sources().
#include "quarters.hpp"

#include <qorculib3/qorculib3.hpp>

namespace {

QORCU_KERNEL void quarters_kf(double* out, int n) {
    ridizur::qorcu_grid_stride(n, [=](long long i) { out[i] = double(i) / 4; });
}

}  // namespace

int quarters_on_device(double* device_out, int n) {
    ridizur::qorcu_launch(quarters_kf, dim3(4), dim3(32), device_out, n);
    return ridizur::cuda_sync_report("quarters: %s\n");
}
