// The tree reductions on the host backend: hbuff_tree_sum against a plain threaded sum (each
// worker adds its contiguous share left to right, then the shares are added), on the library's
// worker pool and on fresh std::threads, over the thread plan's workers, at 2^16 to 2^26 floats;
// where TBB was found, std::reduce(par_unseq); an all-core read of the same bytes as 64-bit words,
// the machine's read limit; hbuff_tree_minmax against a plain threaded minimum/maximum;
// dbuff_tree_sum (the host backend's kernels) beside them. Ends with hbuff_tree_sum's time as a
// ratio of each anchor.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if QORCU_HAVE_TBB
#include <execution>
#include <numeric>
#endif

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

int all_cores() {
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : int(h);
}

// A wrapping sum of 64-bit words: integer additions vectorise without reordering concerns, so the
// loop runs at the speed of the loads and the result keeps every word from being elided.
std::uint64_t word_sum(const float* x, range words) {
    std::uint64_t s = 0;
    for (long long i = words.begin; i < words.end; ++i) {
        std::uint64_t w;
        std::memcpy(&w, x + 2 * i, sizeof w);
        s += w;
    }
    return s;
}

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

#if QORCU_HAVE_TBB
// g++'s parallel algorithms on TBB: free to reorder the additions.
void BM_tbb_reduce_sum(benchmark::State& s) {
    const long long n = s.range(0);
    const float* x = host_values().data();
    for (auto _ : s) benchmark::DoNotOptimize(std::reduce(std::execution::par_unseq, x, x + n, 0.0f));
    s.SetBytesProcessed(s.iterations() * n * static_cast<long long>(sizeof(float)));
}
#endif

// The read limit: every hardware thread reads its share of the same bytes on the library's pool.
void BM_read_bandwidth(benchmark::State& s) {
    const long long words = s.range(0) / 2;
    const int workers = all_cores();
    std::vector<std::uint64_t> partial(std::size_t(workers), 0);
    for (auto _ : s) {
        rd::util::qorcpu_run_workers(
            workers, [&](int j) { partial[j] = word_sum(host_values().data(), share(j, workers, words)); }, true);
        std::uint64_t total = 0;
        for (const std::uint64_t p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
    s.SetBytesProcessed(s.iterations() * words * static_cast<long long>(sizeof(std::uint64_t)));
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

constexpr int log2_sizes[] = {16, 18, 20, 22, 24, 26};

void sizes(benchmark::internal::Benchmark* b) {
    for (const int log2n : log2_sizes) b->Arg(1LL << log2n);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_hbuff_tree_sum)->Apply(sizes);
BENCHMARK(BM_hbuff_tree_sum_one_worker)
    ->ArgsProduct({{0, 1, 2}, {1 << 16, 1 << 20, 1 << 24}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pool_plain_sum)->Apply(sizes);
BENCHMARK(BM_thread_plain_sum)->Apply(sizes);
#if QORCU_HAVE_TBB
BENCHMARK(BM_tbb_reduce_sum)->Apply(sizes);
#endif
BENCHMARK(BM_read_bandwidth)->Apply(sizes);
BENCHMARK(BM_hbuff_tree_minmax)->Apply(sizes);
BENCHMARK(BM_pool_plain_minmax)->Apply(sizes);
BENCHMARK(BM_dbuff_tree_sum)->Apply(sizes);

void summary(const qorcu_bench::median_reporter& r) {
    std::printf(
        "\nmedian time ratios (aims: hbuff_tree_sum <= 1.0 x TBB par_unseq at every N, its bandwidth\n"
        ">= 0.8 x the all-core read from 2^24; minmax <= 1.0 x the plain threaded minmax; NaN: not run)\n");
    std::printf("%-6s %12s %14s %14s %16s %16s %12s\n", "N", "tree / TBB", "bw tree/read", "tree / pool",
                "tree / threads", "minmax / plain", "dbuff/hbuff");
    for (const int log2n : log2_sizes) {
        const std::string a = "/" + std::to_string(1LL << log2n);
        std::printf("2^%-4d %12.2f %14.2f %14.2f %16.2f %16.2f %12.2f\n", log2n,
                    r.ratio("BM_hbuff_tree_sum" + a, "BM_tbb_reduce_sum" + a),
                    r.ratio("BM_read_bandwidth" + a, "BM_hbuff_tree_sum" + a),
                    r.ratio("BM_hbuff_tree_sum" + a, "BM_pool_plain_sum" + a),
                    r.ratio("BM_hbuff_tree_sum" + a, "BM_thread_plain_sum" + a),
                    r.ratio("BM_hbuff_tree_minmax" + a, "BM_pool_plain_minmax" + a),
                    r.ratio("BM_dbuff_tree_sum" + a, "BM_hbuff_tree_sum" + a));
    }
}

}  // namespace

// The buffer is filled before any timing, so that no benchmark's first run pays for it.
int main(int argc, char** argv) {
    host_values();
    return qorcu_bench::run_benchmarks(argc, argv, summary);
}
