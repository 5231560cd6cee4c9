// Cost of running a kernel on the host backend's block pool (a plain per-thread loop, and the
// library's grid-stride helper), beside the same loop written for the host: one thread, and one
// std::thread per hardware thread; and the cost of a launch with next to nothing to do, on the
// default stream and on a stream of its own.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

constexpr int n = 16777216;

inline void step(float& v) { v = v * 0.5f + 1.0f; }

// Each thread walks its own column: run thread by thread on the host this misses the cache.
QORCU_KERNEL void step_by_thread_kf(float* data, int count) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < count; i += blockDim.x * gridDim.x) step(data[i]);
}

QORCU_KERNEL void step_grid_stride_kf(float* data, int count) {
    ridizur::qorcu_grid_stride(count, [data](long long i) { step(data[i]); });
}

template <void (*kernel)(float*, int)>
void BM_kernel_256x512(benchmark::State& state) {
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    std::vector<float> init(n, 1.0f);
    cudaMemcpy(d, init.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    for (auto _ : state) {
        ridizur::qorcu_launch(kernel, dim3(256), dim3(512), d, n);
        cudaDeviceSynchronize();
        benchmark::ClobberMemory();
    }
    cudaFree(d);
    state.SetBytesProcessed(state.iterations() * int64_t(n) * 4);
}

QORCU_KERNEL void touch_kf(float* data) {
    if (threadIdx.x == 0) data[blockIdx.x] += 1.0f;
}

// A one-block grid of 32 threads and the wait for it: what a launch and a wait cost by themselves.
template <bool on_stream>
void BM_small_launch(benchmark::State& state) {
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float));
    cudaMemset(d, 0, sizeof(float));
    cudaStream_t s = nullptr;
    if (on_stream) cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
    for (auto _ : state) {
        if (on_stream) {
            ridizur::qorcu_launch(s, touch_kf, dim3(1), dim3(32), d);
            cudaStreamSynchronize(s);
        } else {
            ridizur::qorcu_launch(touch_kf, dim3(1), dim3(32), d);
            cudaDeviceSynchronize();
        }
    }
    if (on_stream) cudaStreamDestroy(s);
    cudaFree(d);
}

void BM_host_loop_one_thread(benchmark::State& state) {
    std::vector<float> data(n, 1.0f);
    for (auto _ : state) {
        for (float& v : data) step(v);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n) * 4);
}

void BM_host_loop_threads(benchmark::State& state) {
    std::vector<float> data(n, 1.0f);
    const int workers = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&, w] {
                const int begin = int(int64_t(n) * w / workers), end = int(int64_t(n) * (w + 1) / workers);
                for (int i = begin; i < end; ++i) step(data[i]);
            });
        for (auto& t : pool) t.join();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n) * 4);
}

}  // namespace

BENCHMARK(BM_kernel_256x512<step_by_thread_kf>)
    ->Name("BM_kernel_by_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_kernel_256x512<step_grid_stride_kf>)
    ->Name("BM_kernel_grid_stride")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_small_launch<false>)->Name("BM_small_launch")->UseRealTime();
BENCHMARK(BM_small_launch<true>)->Name("BM_small_launch_on_stream")->UseRealTime();
BENCHMARK(BM_host_loop_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_host_loop_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
