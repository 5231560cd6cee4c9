// The kernel helpers' stream forms: a launch and a grid-stride launch enqueued on a stream run in
// its order and do not wait for it; a refused launch shows in the last error.
#include <qorculib3/qorcu_gpu.hpp>

#include "qorcu_test_support.hpp"

#include <vector>

namespace {

// d[i] = first + i, each thread its own indices.
QORCU_KERNEL void offset_kf(int* d, long long n, int first) {
    ridizur::qorcu_grid_stride(n, [=](long long i) { d[i] = first + static_cast<int>(i); });
}

// d[i] += 1 for i below n, one thread per index.
QORCU_KERNEL void increment_kf(int* d, long long n) {
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) d[i] += 1;
}

class StreamLaunch : public qorcu_test::device_test {
protected:
    void TearDown() override {
#if !defined(QORCU_BACKEND_CUDA)
        hostgpu::defer_streams(false);  // also after a failed check
#endif
        qorcu_test::device_test::TearDown();
    }
};

}  // namespace

TEST_F(StreamLaunch, BothFormsRunInTheStreamsOrder) {
    constexpr int n = 10000;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int) * n), cudaSuccess);
#if !defined(QORCU_BACKEND_CUDA)
    hostgpu::defer_streams(true);  // the launches must not wait: nothing runs before the stream's wait
#endif
    ridizur::qorcu_launch_grid_stride(s, offset_kf, dim3(16), dim3(128), d, static_cast<long long>(n), 5);
    ridizur::qorcu_launch(s, increment_kf, dim3((n + 255) / 256), dim3(256), d, static_cast<long long>(n));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> back(n, -1);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), d, sizeof(int) * n, cudaMemcpyDeviceToHost, s), cudaSuccess);
#if !defined(QORCU_BACKEND_CUDA)
    EXPECT_EQ(back, std::vector<int>(n, -1)) << "nothing ran before the wait";
#endif
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    std::vector<int> want(n);
    for (int i = 0; i < n; ++i) want[static_cast<std::size_t>(i)] = 6 + i;
    EXPECT_EQ(back, want);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(StreamLaunch, AnImpossibleGeometryIsRefusedAtTheLaunch) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
    ridizur::qorcu_launch(s, increment_kf, dim3(1), dim3(2048), d, 1LL);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    ridizur::qorcu_launch_grid_stride(s, offset_kf, dim3(0), dim3(32), d, 1LL, 9);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    int back = -1;
    ASSERT_EQ(cudaMemcpy(&back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, 0) << "neither grid ran";
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}
