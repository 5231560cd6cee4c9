// Device buffer operations on the host backend beside the same work done by the host: dbuff_sum
// against std::accumulate and a threaded sum, dbuff_minmax against a plain and a threaded
// minimum/maximum, dbuff_setall against std::fill and a threaded fill, all over 16777216 floats.
// After the table it prints each operation's time as a ratio of its host counterparts (medians
// of the repetitions).
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr int n = 16777216;

// One buffer of n floats, on the device and on the host, with the same values.
struct buffers {
    std::vector<float> host;
    float* device = nullptr;
    buffers() : host(n) {
        // The values repeat every 1000 elements, from 0 up to about 0.999, so both extremes turn
        // up early and again throughout the array.
        for (int i = 0; i < n; ++i) host[i] = float(i % 1000) * 0.001f;
        cudaMalloc(&device, sizeof(float) * n);
        cudaMemcpy(device, host.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    }
    ~buffers() { cudaFree(device); }
};

// The function-local static is built on the first call and destroyed at program exit, so the
// benchmarks share one pair of arrays, and whatever one writes there the next one sees.
buffers& data() {
    static buffers b;
    return b;
}

// Runs part(begin, end) on one std::thread per hardware thread over contiguous shares of [0, n).
template <class F>
void on_host_threads(F part) {
    // hardware_concurrency() may return 0 when the count is unknown; the maximum keeps at least
    // one worker, and so avoids a division by zero below.
    const int workers = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&part, w, workers] {
            // The 64-bit product is needed because n * w reaches 2^31 at w = 128. Each share ends
            // where the next begins, so nothing is skipped or done twice: 3 workers get [0,
            // 5592405), [5592405, 11184810) and [11184810, 16777216).
            part(w, int(std::int64_t(n) * w / workers), int(std::int64_t(n) * (w + 1) / workers));
        });
    for (auto& t : pool) t.join();
}

// Must give the same count as on_host_threads, since callers size their per-worker results with it
// and index them by w.
int host_workers() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// Counts 4 bytes per float, 67108864 per iteration, whether the operation reads or writes them.
void set_bytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * std::int64_t(n) * 4); }

// ---- sum --------------------------------------------------------------------------------------

void BM_dbuff_sum(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ridizur::dbuff_sum(data().device, n));
    set_bytes(state);
}

void BM_accumulate(benchmark::State& state) {
    const std::vector<float>& v = data().host;
    // The 0.0f start value sets the type of the running sum: an int 0 would truncate at every
    // step, and 0.0 would add in double.
    for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(v.begin(), v.end(), 0.0f));
    set_bytes(state);
}

void BM_threaded_sum(benchmark::State& state) {
    const std::vector<float>& v = data().host;
    std::vector<float> partial(static_cast<std::size_t>(host_workers()));
    for (auto _ : state) {
        on_host_threads([&](int w, int begin, int end) {
            // Summing in a local and storing once keeps the threads from writing to neighbouring
            // elements of partial, which share cache lines, at every step.
            float acc = 0.0f;
            for (int i = begin; i < end; ++i) acc += v[i];
            partial[std::size_t(w)] = acc;
        });
        benchmark::DoNotOptimize(std::accumulate(partial.begin(), partial.end(), 0.0f));
    }
    set_bytes(state);
}

// ---- minimum and maximum -----------------------------------------------------------------------

struct extremes {
    float lo, hi;
};

// Needs begin < end, because the first element seeds both results before the loop starts at the
// second.
extremes host_extremes(const float* v, int begin, int end) {
    extremes e{v[begin], v[begin]};
    for (int i = begin + 1; i < end; ++i) {
        if (v[i] > e.hi) e.hi = v[i];
        if (v[i] < e.lo) e.lo = v[i];
    }
    return e;
}

void BM_dbuff_minmax(benchmark::State& state) {
    float lo = 0.0f, hi = 0.0f;
    for (auto _ : state) {
        ridizur::dbuff_minmax(data().device, n, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}

void BM_host_minmax(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(host_extremes(data().host.data(), 0, n));
    set_bytes(state);
}

void BM_threaded_minmax(benchmark::State& state) {
    std::vector<extremes> partial(static_cast<std::size_t>(host_workers()));
    for (auto _ : state) {
        on_host_threads([&](int w, int begin, int end) {
            partial[std::size_t(w)] = host_extremes(data().host.data(), begin, end);
        });
        // There is at least one worker, so partial[0] exists; comparing it with itself in the loop
        // changes nothing.
        extremes e = partial[0];
        for (const extremes& p : partial) {
            if (p.hi > e.hi) e.hi = p.hi;
            if (p.lo < e.lo) e.lo = p.lo;
        }
        benchmark::DoNotOptimize(e);
    }
    set_bytes(state);
}

// ---- set all ----------------------------------------------------------------------------------

void BM_dbuff_setall(benchmark::State& state) {
    // The two values come from Args at registration, in the order blocks, threads.
    const int blocks = int(state.range(0)), threads = int(state.range(1));
    for (auto _ : state) {
        ridizur::dbuff_setall(data().device, n, 0.5f, blocks, threads);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

void BM_fill(benchmark::State& state) {
    // This overwrites the shared host array, as dbuff_setall does the device one. The sum and
    // minimum/maximum benchmarks are registered earlier, so in the default order they still read
    // the repeating pattern.
    std::vector<float>& v = data().host;
    for (auto _ : state) {
        std::fill(v.begin(), v.end(), 0.5f);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

void BM_threaded_fill(benchmark::State& state) {
    std::vector<float>& v = data().host;
    for (auto _ : state) {
        on_host_threads([&](int, int begin, int end) { std::fill(v.begin() + begin, v.begin() + end, 0.5f); });
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

// ---- ratios -----------------------------------------------------------------------------------

void print_ratios(const qorcu_bench::median_reporter& times) {
    std::printf("\nratios of real times (the aim: within 1.5 of the threaded host loop)\n");
    // The names must match what the reporter stores: function name plus arguments, without the
    // suffix that UseRealTime adds to the printed name.
    const char* const pairs[][2] = {{"BM_dbuff_sum", "BM_threaded_sum"},
                                    {"BM_dbuff_sum", "BM_accumulate"},
                                    {"BM_dbuff_minmax", "BM_threaded_minmax"},
                                    {"BM_dbuff_minmax", "BM_host_minmax"},
                                    {"BM_dbuff_setall/256/512", "BM_threaded_fill"},
                                    {"BM_dbuff_setall/256/512", "BM_fill"},
                                    {"BM_dbuff_setall/32768/512", "BM_threaded_fill"}};
    for (const auto& pair : pairs) {
        const double ratio = times.ratio(pair[0], pair[1]);
        // A benchmark left out by the command line's filter has no time, which makes the ratio
        // NaN, and its row is dropped.
        if (!std::isnan(ratio)) std::printf("  %-28s / %-20s %6.2f\n", pair[0], pair[1], ratio);
    }
}

}  // namespace

// Real time is what counts here and below, because the work may run on other threads, whose CPU
// time the main thread's clock does not include.
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_accumulate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_threaded_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_host_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_threaded_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_setall)
    ->Args({ridizur::qorcu_defnblocks, ridizur::qorcu_defnthreads})
    ->Args({32768, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_fill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_threaded_fill)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_ratios); }
