// Whole-buffer random fills over 16777216 elements: the threaded host fills, the device fills on
// the host backend and the LCG device fill, beside cuRAND's host generators (where the CUDA
// toolkit is installed; bench/curand/), a plain threaded xoroshiro64** fill and a plain threaded
// write of the same bytes. Ends with one table of medians and ratios.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int n = 16777216;
// The integer fills draw from [0, randint_high).
constexpr int randint_high = 1000;
using ridizur::random::xoroshiro::xs64ss_state;

// The number of workers the host fills use for n elements on this machine.
int fill_workers() { return ridizur::util::qorcpu_cputhreading_threadplan(n); }

// Runs body(begin, end, worker) on fill_workers() threads over consecutive ranges of n.
template <class Body>
void on_workers(Body body) {
    const int workers = fill_workers();
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([=] {
            const long chunk = n / workers;
            body(w * chunk, w == workers - 1 ? long(n) : (w + 1) * chunk, w);
        });
    for (auto& t : pool) t.join();
}

template <class T, class Fill>
void host_fill(benchmark::State& state, Fill fill) {
    std::vector<T> buf(n, T(1));
    xs64ss_state st(1u);
    for (auto _ : state) {
        fill(buf.data(), &st);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n) * int64_t(sizeof(T)));
}

template <class T, class Fill>
void device_fill(benchmark::State& state, Fill fill) {
    T* d = nullptr;
    cudaMalloc(&d, sizeof(T) * n);
    const std::vector<T> init(n, T(1));
    cudaMemcpy(d, init.data(), sizeof(T) * n, cudaMemcpyHostToDevice);  // touch every page first
    xs64ss_state st(1u);
    for (auto _ : state) {
        fill(d, &st);
        benchmark::ClobberMemory();
    }
    cudaFree(d);
    state.SetBytesProcessed(state.iterations() * int64_t(n) * int64_t(sizeof(T)));
}

void BM_hbuff_randf(benchmark::State& s) {
    host_fill<float>(s, [](float* b, xs64ss_state* st) { ridizur::random::hbuff_randf(b, n, st); });
}
void BM_hbuff_randnf(benchmark::State& s) {
    host_fill<float>(s, [](float* b, xs64ss_state* st) { ridizur::random::hbuff_randnf(b, n, st); });
}
void BM_hbuff_randint(benchmark::State& s) {
    host_fill<int>(s, [](int* b, xs64ss_state* st) { ridizur::random::hbuff_randint(b, n, 0, randint_high, st); });
}
void BM_dbuff_randf(benchmark::State& s) {
    device_fill<float>(s, [](float* b, xs64ss_state* st) { ridizur::random::dbuff_randf(b, n, st); });
}
void BM_dbuff_randint(benchmark::State& s) {
    device_fill<int>(s, [](int* b, xs64ss_state* st) { ridizur::random::dbuff_randint(b, n, 0, randint_high, st); });
}
void BM_dbuff_rand_dpr32_256x512(benchmark::State& s) {
    int seed = 15;
    device_fill<float>(s, [&](float* b, xs64ss_state*) {
        ridizur::dbuff_rand_dpr32(b, n, &seed, ridizur::qorcu_defnblocks, ridizur::qorcu_defnthreads);
    });
}

// The same xoroshiro64** floats written by hand: one state per worker, the loop inlined.
void BM_plain_threaded_xoroshiro64ss(benchmark::State& s) {
    host_fill<float>(s, [](float* b, xs64ss_state* st) {
        on_workers([=](long begin, long end, int w) {
            xs64ss_state local = *st;
            ridizur::random::rand_state_increment(w, &local);
            for (long i = begin; i < end; ++i) b[i] = float(ridizur::random::xoroshiro::xs64ss_next(&local)) * 0x1p-32f;
        });
    });
}

// The memory traffic alone: the same bytes, a constant per worker, no generator.
void BM_plain_threaded_write(benchmark::State& s) {
    host_fill<float>(s, [](float* b, xs64ss_state*) {
        on_workers([=](long begin, long end, int w) { std::fill(b + begin, b + end, float(w)); });
    });
}

// Every fill's median and its ratio to hbuff_randf (nan when hbuff_randf did not run), then the
// comparisons with their aims.
void print_summary(const qorcu_bench::median_reporter& times) {
    std::printf("\nSummary over %d elements, %d workers for the host fills (median real time):\n", n, fill_workers());
    std::printf("  %-36s %10s %14s\n", "fill", "ms", "x hbuff_randf");
    for (const std::string& name : times.names())
        std::printf("  %-36s %10.2f %14.2f\n", name.c_str() + 3, times.time_ns(name) * 1e-6,
                    times.ratio(name, "BM_hbuff_randf"));
    const auto ratio = [&](const char* what, const char* num, const char* den) {
        const double r = times.ratio(num, den);
        if (!std::isnan(r)) std::printf("  %-60s %8.2f\n", what, r);
    };
    std::printf("\n");
    ratio("cuRAND host XORWOW / hbuff_randf (speed-up)", "BM_curand_host_XORWOW", "BM_hbuff_randf");
    ratio("cuRAND host PHILOX4_32_10 / hbuff_randf (speed-up)", "BM_curand_host_PHILOX4_32_10", "BM_hbuff_randf");
    ratio("hbuff_randf / plain threaded xoroshiro64** (aim <= 1.3)", "BM_hbuff_randf",
          "BM_plain_threaded_xoroshiro64ss");
    ratio("dbuff_randf / hbuff_randf on this backend (aim <= 1.5)", "BM_dbuff_randf", "BM_hbuff_randf");
    ratio("dbuff_randint / hbuff_randint on this backend (aim <= 1.3)", "BM_dbuff_randint", "BM_hbuff_randint");
    ratio("hbuff_randf / plain threaded write", "BM_hbuff_randf", "BM_plain_threaded_write");
}

}  // namespace

BENCHMARK(BM_hbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_randnf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_randint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_randint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32_256x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_threaded_xoroshiro64ss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_threaded_write)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_summary); }
