// The tree reductions on the host backend: hbuff_tree_sum against a plain threaded sum (each
// worker adds its contiguous share left to right, then the shares are added), on the library's
// worker pool and on fresh std::threads, over the thread plan's workers, at 2^16, 2^20, 2^24 and 2^26
// floats; hbuff_tree_minmax against a plain threaded minimum/maximum; dbuff_tree_sum (the host
// backend's kernels) beside them. Ends with hbuff_tree_sum's time as a ratio of each anchor.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rd = ridizur;

const std::vector<float>& host_values() {
    static const std::vector<float> v = [] {
        std::vector<float> x(std::size_t(1) << 26);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i % 1000) * 0.001f;
        return x;
    }();
    return v;
}

struct range {
    long long begin, end;
};
range share(int j, int workers, long long n) { return {n * j / workers, n * (j + 1) / workers}; }

float plain_sum(const float* x, range r) {
    float s = 0.0f;
    for (long long i = r.begin; i < r.end; ++i) s += x[i];
    return s;
}

void plain_minmax(const float* x, range r, float* lo, float* hi) {
    float a = x[r.begin], b = x[r.begin];
    for (long long i = r.begin; i < r.end; ++i) {
        a = x[i] < a ? x[i] : a;
        b = x[i] > b ? x[i] : b;
    }
    *lo = a, *hi = b;
}

int planned_workers(long long n) { return rd::util::qorcpu_cputhreading_threadplan(int(n)); }

void BM_hbuff_tree_sum(benchmark::State& s) {
    const long long n = s.range(0);
    for (auto _ : s) benchmark::DoNotOptimize(rd::hbuff_tree_sum(host_values().data(), n));
    s.SetBytesProcessed(s.iterations() * n * static_cast<long long>(sizeof(float)));
}

// One worker on SIMD path range(0) (skipped where the CPU cannot run it), N = range(1).
void BM_hbuff_tree_sum_one_worker(benchmark::State& s) {
    const auto path = rd::util::simd_path(s.range(0));
    const long long n = s.range(1);
    if (!rd::util::simd_supported(path)) return s.SkipWithError("this CPU cannot run the path");
    const rd::util::simd_path before = rd::util::simd_current();
    rd::util::simd_use(path);
    for (auto _ : s) benchmark::DoNotOptimize(rd::hbuff_tree_sum(host_values().data(), n, 1));
    rd::util::simd_use(before);
    s.SetLabel(rd::util::simd_path_name(path));
    s.SetBytesProcessed(s.iterations() * n * static_cast<long long>(sizeof(float)));
}

// The plain sum's shares on the library's pool, as the tree sum runs its bands.
void BM_pool_plain_sum(benchmark::State& s) {
    const long long n = s.range(0);
    const int workers = planned_workers(n);
    std::vector<float> partial(std::size_t(workers), 0.0f);
    for (auto _ : s) {
        rd::util::qorcpu_run_workers(
            workers, [&](int j) { partial[j] = plain_sum(host_values().data(), share(j, workers, n)); }, true);
        float total = 0.0f;
        for (const float p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
    s.SetBytesProcessed(s.iterations() * n * static_cast<long long>(sizeof(float)));
}

// Fresh std::threads over the same shares, as a plain threaded program would.
void BM_thread_plain_sum(benchmark::State& s) {
    const long long n = s.range(0);
    const int workers = planned_workers(n);
    std::vector<float> partial(std::size_t(workers), 0.0f);
    for (auto _ : s) {
        std::vector<std::thread> threads;
        for (int j = 0; j < workers; ++j)
            threads.emplace_back([&, j] { partial[j] = plain_sum(host_values().data(), share(j, workers, n)); });
        for (std::thread& t : threads) t.join();
        float total = 0.0f;
        for (const float p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
    s.SetBytesProcessed(s.iterations() * n * static_cast<long long>(sizeof(float)));
}

void BM_hbuff_tree_minmax(benchmark::State& s) {
    const long long n = s.range(0);
    float lo = 0, hi = 0;
    for (auto _ : s) {
        rd::hbuff_tree_minmax(host_values().data(), n, &lo, &hi);
        benchmark::DoNotOptimize(lo + hi);
    }
}

void BM_pool_plain_minmax(benchmark::State& s) {
    const long long n = s.range(0);
    const int workers = planned_workers(n);
    std::vector<float> lo(static_cast<std::size_t>(workers)), hi(static_cast<std::size_t>(workers));
    for (auto _ : s) {
        rd::util::qorcpu_run_workers(
            workers, [&](int j) { plain_minmax(host_values().data(), share(j, workers, n), &lo[j], &hi[j]); }, true);
        float a = lo[0], b = hi[0];
        for (int j = 1; j < workers; ++j) a = lo[j] < a ? lo[j] : a, b = hi[j] > b ? hi[j] : b;
        benchmark::DoNotOptimize(a + b);
    }
}

// The device form on the host backend: the kernels run on the stand-in's threads.
void BM_dbuff_tree_sum(benchmark::State& s) {
    const long long n = s.range(0);
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * std::size_t(n));
    cudaMemcpy(d, host_values().data(), sizeof(float) * std::size_t(n), cudaMemcpyHostToDevice);
    for (auto _ : s) benchmark::DoNotOptimize(rd::dbuff_tree_sum(d, n));
    cudaFree(d);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int log2n : {16, 20, 24, 26}) b->Arg(1LL << log2n);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_hbuff_tree_sum)->Apply(sizes);
BENCHMARK(BM_hbuff_tree_sum_one_worker)
    ->ArgsProduct({{0, 1, 2}, {1 << 16, 1 << 20, 1 << 24}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pool_plain_sum)->Apply(sizes);
BENCHMARK(BM_thread_plain_sum)->Apply(sizes);
BENCHMARK(BM_hbuff_tree_minmax)->Apply(sizes);
BENCHMARK(BM_pool_plain_minmax)->Apply(sizes);
BENCHMARK(BM_dbuff_tree_sum)->Apply(sizes);

void summary(const qorcu_bench::median_reporter& r) {
    std::printf("\nmedian time ratios (aim: hbuff_tree_sum <= 1.2 x the plain threaded sum)\n");
    std::printf("%-10s %22s %22s %24s %20s\n", "N", "tree / pool plain sum", "tree / thread plain sum",
                "tree minmax / pool plain", "dbuff_tree / hbuff");
    for (const int log2n : {16, 20, 24, 26}) {
        const std::string a = "/" + std::to_string(1LL << log2n);
        std::printf("2^%-8d %22.2f %22.2f %24.2f %20.2f\n", log2n,
                    r.ratio("BM_hbuff_tree_sum" + a, "BM_pool_plain_sum" + a),
                    r.ratio("BM_hbuff_tree_sum" + a, "BM_thread_plain_sum" + a),
                    r.ratio("BM_hbuff_tree_minmax" + a, "BM_pool_plain_minmax" + a),
                    r.ratio("BM_dbuff_tree_sum" + a, "BM_hbuff_tree_sum" + a));
    }
}

}  // namespace

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, summary); }
