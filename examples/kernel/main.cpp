// Doubles a buffer on the GPU with a kernel of this program's own (scale.cu), sums it there with
// one partial sum per GPU thread, and checks both against the host. Plain C++: no kernel here.
// Exits 0 when the results are right, 1 when they are not, and 77 when there is no usable GPU
// (after printing the runtime's error).
#include "scale.hpp"

#include <qorculib3/qorcu_gpu.hpp>

#include <cstdio>
#include <vector>

namespace {

constexpr int exit_no_gpu = 77;

// Small integers, so that every sum below is exact in float and the check can ask for equality.
float element(int i) { return float(i % 1000); }

}  // namespace

int main() {
    const int n = 1 << 20;
    std::vector<float> data(n);
    for (int i = 0; i < n; ++i) data[i] = element(i);

    float* device_data = nullptr;
    const cudaError_t allocated = cudaMalloc(&device_data, sizeof(float) * n);
    if (allocated != cudaSuccess) {
        std::printf("kernel example: no usable GPU: %s\n", cudaGetErrorString(allocated));
        return exit_no_gpu;
    }
    std::vector<float> partial(scale_blocks * scale_threads);
    float* device_partial = nullptr;
    const bool ran = cudaMalloc(&device_partial, sizeof(float) * partial.size()) == cudaSuccess &&
                     cudaMemcpy(device_data, data.data(), sizeof(float) * n, cudaMemcpyHostToDevice) == cudaSuccess &&
                     scale(device_data, n, 2.0f) == 0 && partial_sums(device_data, n, device_partial) == 0 &&
                     cudaMemcpy(data.data(), device_data, sizeof(float) * n, cudaMemcpyDeviceToHost) == cudaSuccess &&
                     cudaMemcpy(partial.data(), device_partial, sizeof(float) * partial.size(),
                                cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(device_partial);
    cudaFree(device_data);
    if (!ran) {
        std::printf("kernel example: a GPU step failed: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 1;
    }

    int wrong = 0;
    double expected_sum = 0.0;
    for (int i = 0; i < n; ++i) {
        wrong += data[i] != 2.0f * element(i);
        expected_sum += 2.0 * element(i);
    }
    double sum = 0.0;
    for (float p : partial) sum += p;
    std::printf("kernel example: %d elements doubled, %d wrong; sum of %zu partial sums %.0f, expected %.0f\n", n,
                wrong, partial.size(), sum, expected_sum);
    return wrong == 0 && sum == expected_sum ? 0 : 1;
}
