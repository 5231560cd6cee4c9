// The counter-based fills over 16777216 floats: hbuff_philox_randf on the thread plan's workers
// and on one worker, and dbuff_philox_randf on the host backend, beside an all-core store to a
// touched buffer (what the memory allows) and the CUDA toolkit's PHILOX4_32_10 host generator
// (bench/curand/, where the toolkit is installed). Ends with the medians and their ratios, and
// which batch (AVX2 or portable) the host fills ran.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr long long n = 16777216;
constexpr std::uint64_t seed = 1234;

// Runs fill(buffer) on a buffer whose pages are all mapped before the first run.
template <class Fill>
void time_fill(benchmark::State& state, float* buf, Fill fill) {
    for (auto _ : state) {
        fill(buf);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * int64_t(sizeof(float)));
}

template <class Fill>
void host_fill(benchmark::State& state, Fill fill) {
    std::vector<float> buf(n, 1.0f);
    time_fill(state, buf.data(), fill);
}

void BM_hbuff_philox_randf(benchmark::State& s) {
    host_fill(s, [](float* b) { ridizur::random::hbuff_philox_randf(b, n, seed); });
}

void BM_hbuff_philox_randf_one_worker(benchmark::State& s) {
    host_fill(s, [](float* b) { ridizur::random::hbuff_philox_randf(b, n, seed, 0, 1); });
}

// One worker on SIMD path range(0), skipped where the CPU cannot run it.
void BM_hbuff_philox_randf_one_worker_on(benchmark::State& s) {
    const auto path = ridizur::util::simd_path(s.range(0));
    if (!ridizur::util::simd_supported(path)) return s.SkipWithError("this CPU cannot run the path");
    const ridizur::util::simd_path before = ridizur::util::simd_current();
    ridizur::util::simd_use(path);
    host_fill(s, [](float* b) { ridizur::random::hbuff_philox_randf(b, n, seed, 0, 1); });
    ridizur::util::simd_use(before);
    s.SetLabel(ridizur::util::simd_path_name(path));
}

void BM_dbuff_philox_randf(benchmark::State& s) {
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    const std::vector<float> init(n, 1.0f);
    cudaMemcpy(d, init.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    time_fill(s, d, [](float* b) { ridizur::random::dbuff_philox_randf(b, n, seed); });
    cudaFree(d);
}

// The memory's part alone: every hardware thread stores a constant over its consecutive range,
// on threads started for each run, as the host fills start theirs.
void BM_store_all_cores(benchmark::State& s) {
    const long long workers = std::max(1u, std::thread::hardware_concurrency());
    host_fill(s, [workers](float* b) {
        std::vector<std::thread> pool;
        for (long long w = 0; w < workers; ++w)
            pool.emplace_back([=] { std::fill(b + w * n / workers, b + (w + 1) * n / workers, float(w)); });
        for (std::thread& t : pool) t.join();
    });
}

void print_summary(const qorcu_bench::median_reporter& times) {
    std::printf("\nSummary over %lld floats, %d workers for hbuff_philox_randf, %u for the store (median real time):\n",
                n, ridizur::util::qorcpu_cputhreading_threadplan(int(n)), std::thread::hardware_concurrency());
    std::printf("  the host fills' SIMD path on this CPU: %s\n",
                ridizur::util::simd_path_name(ridizur::util::simd_current()));
    for (const std::string& name : times.names())
        std::printf("  %-40s %10.2f ms\n", name.c_str() + 3, times.time_ns(name) * 1e-6);
    const auto ratio = [&](const char* what, const char* num, const char* den) {
        const double r = times.ratio(num, den);
        if (!std::isnan(r)) std::printf("  %-66s %8.2f\n", what, r);
    };
    std::printf("\n");
    ratio("hbuff_philox_randf / all-core store (aim <= 1.5)", "BM_hbuff_philox_randf", "BM_store_all_cores");
    ratio("toolkit's PHILOX4_32_10 host generator / hbuff_philox_randf (aim >= 30)", "BM_curand_host_PHILOX4_32_10",
          "BM_hbuff_philox_randf");
    ratio("toolkit's PHILOX4_32_10 host generator / one worker (aim >= 4)", "BM_curand_host_PHILOX4_32_10",
          "BM_hbuff_philox_randf_one_worker");
    ratio("dbuff_philox_randf on this backend / hbuff_philox_randf (aim <= 1.2)", "BM_dbuff_philox_randf",
          "BM_hbuff_philox_randf");
}

}  // namespace

BENCHMARK(BM_hbuff_philox_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_philox_randf_one_worker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_philox_randf_one_worker_on)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_philox_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_store_all_cores)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_summary); }
