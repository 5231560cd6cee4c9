// The two GPU runtime reports: the error trap and the report after a launch.
#include "qorculib3/qorcu_cudafunctions.hpp"

#include "qorcu_device_ops.hpp"

#include <cstdio>

namespace ridizur {

int cuda_errortrap(const char* label) {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    std::printf("%s :%s\n", label != nullptr ? label : "", cudaGetErrorString(error));
    return 1;
}

int cuda_sync_report(const char* format) {
    cudaDeviceSynchronize();
    return detail::report_pending_error(format);
}

namespace detail {
int report_pending_error(const char* format) {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    std::printf(format != nullptr ? format : "%s\n", cudaGetErrorString(error));
    return 1;
}
}  // namespace detail

}  // namespace ridizur
