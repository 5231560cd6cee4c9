// The counter-based generator's variates on one host worker over 4194304 elements: the uniforms
// randf and rand as the reference, and the exponential, log-normal, uniform-range and Poisson
// fills (at means 4, by inversion, and 1000, by rejection). Ends with each one's nanoseconds an
// element and its ratio to the uniform of its type; bench/python_variates.py sets numpy's
// methods beside them.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr long long n = 4194304;
constexpr std::uint64_t seed = 1234;
namespace rr = ridizur::random;

// Times fill(buffer) on one worker into a buffer whose pages are mapped before the first run.
template <class T, class Fill>
void one_worker(benchmark::State& state, Fill fill) {
    std::vector<T> buf(n, T(1));
    for (auto _ : state) {
        fill(buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_randf(benchmark::State& s) {
    one_worker<float>(s, [](float* b) { rr::hbuff_philox_randf(b, n, seed, 0, 1); });
}
void BM_rand(benchmark::State& s) {
    one_worker<double>(s, [](double* b) { rr::hbuff_philox_rand(b, n, seed, 0, 1); });
}
void BM_exponentialf(benchmark::State& s) {
    one_worker<float>(s, [](float* b) { rr::hbuff_philox_exponentialf(b, n, 1.0f, seed, 0, 1); });
}
void BM_exponential(benchmark::State& s) {
    one_worker<double>(s, [](double* b) { rr::hbuff_philox_exponential(b, n, 1.0, seed, 0, 1); });
}
void BM_lognormalf(benchmark::State& s) {
    one_worker<float>(s, [](float* b) { rr::hbuff_philox_lognormalf(b, n, 0.0f, 1.0f, seed, 0, 1); });
}
void BM_lognormal(benchmark::State& s) {
    one_worker<double>(s, [](double* b) { rr::hbuff_philox_lognormal(b, n, 0.0, 1.0, seed, 0, 1); });
}
void BM_uniformf(benchmark::State& s) {
    one_worker<float>(s, [](float* b) { rr::hbuff_philox_uniformf(b, n, -1.0f, 3.0f, seed, 0, 1); });
}
void BM_uniform(benchmark::State& s) {
    one_worker<double>(s, [](double* b) { rr::hbuff_philox_uniform(b, n, -1.0, 3.0, seed, 0, 1); });
}
void BM_poisson_4(benchmark::State& s) {
    one_worker<std::uint32_t>(s, [](std::uint32_t* b) { rr::hbuff_philox_poisson(b, n, 4.0, seed, 0, 1); });
}
void BM_poisson_1000(benchmark::State& s) {
    one_worker<std::uint32_t>(s, [](std::uint32_t* b) { rr::hbuff_philox_poisson(b, n, 1000.0, seed, 0, 1); });
}

void print_summary(const qorcu_bench::median_reporter& times) {
    std::printf("\nSummary over %lld elements on one worker (median real time):\n", n);
    for (const std::string& name : times.names()) {
        const bool single = name.back() == 'f' || name.rfind("BM_poisson", 0) == 0;
        std::printf("  %-20s %8.2f ns an element, %6.2f x %s\n", name.c_str() + 3, times.time_ns(name) / double(n),
                    times.ratio(name, single ? "BM_randf" : "BM_rand"), single ? "randf" : "rand");
    }
}

}  // namespace

BENCHMARK(BM_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_exponentialf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_exponential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lognormalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lognormal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_uniformf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_uniform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_poisson_4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_poisson_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_summary); }
