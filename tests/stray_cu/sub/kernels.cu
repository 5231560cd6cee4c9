#include <qorculib3/qorculib3.hpp>

QORCU_KERNEL void nothing_kf() {}

int launch_kernel() {
    ridizur::qorcu_launch(nothing_kf, dim3(1), dim3(1));
    return ridizur::cuda_sync_report("nothing_kf: %s\n") == 0 ? 1 : 0;
}
