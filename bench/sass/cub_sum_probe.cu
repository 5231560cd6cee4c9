// The peer's device sum for the machine-code comparison of bench/README.md: instantiates
// cub::DeviceReduce::Sum over floats, compiled by hand (see the README), never by the build.
#include <cub/device/device_reduce.cuh>

cudaError_t cub_sum_probe(void* temp, size_t& temp_bytes, const float* in, float* out, int n, cudaStream_t stream) {
    return cub::DeviceReduce::Sum(temp, temp_bytes, in, out, n, stream);
}
