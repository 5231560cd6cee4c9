// The plugin: one C entry point that fills a device buffer and a host buffer with the same philox
// stream through the library and compares them.
#include <qorculib3/qorculib3.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

/// 1 when the device fill of n floats equals the host fill to the bit, 0 when they differ, -1
/// when the GPU refused (a line says why: without a device, the runtime's error).
extern "C" int qorcu_plugin_check(long long n, std::uint64_t seed) {
    using namespace ridizur::random;
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<float> host(count), back(count);
    if (hbuff_philox_randf(host.data(), n, seed) != ridizur::qorcu_success) return -1;
    float* device = nullptr;
    const cudaError_t allocated = cudaMalloc(&device, sizeof(float) * count);
    if (allocated != cudaSuccess) {
        std::printf("plugin: cuda error %s\n", cudaGetErrorString(allocated));
        return -1;
    }
    const bool filled = dbuff_philox_randf(device, n, seed) == ridizur::qorcu_success &&
                        cudaMemcpy(back.data(), device, sizeof(float) * count, cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(device);
    if (!filled) return -1;
    return std::memcmp(host.data(), back.data(), sizeof(float) * count) == 0 ? 1 : 0;
}
