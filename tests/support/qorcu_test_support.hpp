// Helpers shared by the test suites: bit patterns, captured standard output, and running a
// host+device functor inside a kernel to compare with the host.
#pragma once

#include <qorculib3/qorcu_gpu.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qorcu_test {

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

/// What `f` prints to standard output (printf included).
template <class F>
std::string capture_stdout(F&& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

template <class F, class R>
QORCU_KERNEL void map_kf(F f, R* out, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) out[i] = f(i);
}

/// Runs f(i) for i = 0 .. n-1 inside a kernel and returns the results; f is a functor with a
/// QORCU_HD `R operator()(int) const`.
template <class R, class F>
std::vector<R> device_map(F f, int n, unsigned blocks = 3, unsigned threads = 64) {
    std::vector<R> host(n);
    R* out = nullptr;
    EXPECT_EQ(cudaMalloc(&out, sizeof(R) * n), cudaSuccess);
    ridizur::qorcu_launch(map_kf<F, R>, dim3(blocks), dim3(threads), f, out, n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), out, sizeof(R) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(out);
    return host;
}

/// The same functor run on the host, for comparison with device_map.
template <class R, class F>
std::vector<R> host_map(F f, int n) {
    std::vector<R> host(n);
    for (int i = 0; i < n; ++i) host[i] = f(i);
    return host;
}

}  // namespace qorcu_test

namespace qorcu_test {

/// A device block holding a copy of `host` (or n zero-filled elements), released at scope end.
template <class T>
class device_buffer {
public:
    explicit device_buffer(const std::vector<T>& host) : size_(host.size()) {
        EXPECT_EQ(cudaMalloc(&data_, sizeof(T) * size_), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(data_, host.data(), sizeof(T) * size_, cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~device_buffer() { cudaFree(data_); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    T* get() const { return data_; }
    /// The block's contents, copied to the host.
    std::vector<T> read() const {
        std::vector<T> host(size_);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, sizeof(T) * size_, cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }

private:
    T* data_ = nullptr;
    std::size_t size_;
};

/// Live device blocks, for leak checks; the stand-in counts them, the real runtime cannot.
inline std::size_t live_device_blocks() {
#if defined(QORCU_BACKEND_CUDA)
    return 0;
#else
    return hostgpu::live_blocks();
#endif
}

/// Fixture that fails a test which leaves device blocks behind.
class no_leak_test : public testing::Test {
protected:
    void SetUp() override { blocks_before_ = live_device_blocks(); }
    void TearDown() override { EXPECT_EQ(live_device_blocks(), blocks_before_) << "device blocks leaked"; }

private:
    std::size_t blocks_before_ = 0;
};

}  // namespace qorcu_test
