// Per-value cost of the library's generator, variates and coordinate hash beside std::mt19937
// with the standard distributions, in the same run. Each benchmark fills a block of values; the
// summary at the end prints nanoseconds per value and how many times faster the library is.
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using ridizur::random::xoroshiro::xs64ss_state;
constexpr int block = 1024;  // values per benchmark iteration

template <class T, class Next>
void fill_blocks(benchmark::State& state, Next next) {
    std::vector<T> out(block);
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) out[i] = next(i);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void xs64ss_next(benchmark::State& state) {
    xs64ss_state st(1u);
    fill_blocks<std::uint32_t>(state, [&](int) { return ridizur::random::xoroshiro::xs64ss_next(&st); });
}
void randf(benchmark::State& state) {
    xs64ss_state st(1u);
    fill_blocks<float>(state, [&](int) { return ridizur::random::randf(&st); });
}
void randnf(benchmark::State& state) {
    xs64ss_state st(1u);
    fill_blocks<float>(state, [&](int) { return ridizur::random::randnf(&st); });
}
void fhash3d_su(benchmark::State& state) {
    float origin = 0.0f;
    fill_blocks<float>(state, [&](int i) {
        const float x = origin + static_cast<float>(i) * 0.37f;
        if (i == block - 1) origin += 1.0f;
        return ridizur::random::fhash::fhash3d_su(x, x * 0.5f + 2.0f, -x);
    });
}
void mt19937_raw(benchmark::State& state) {
    std::mt19937 engine(1u);
    fill_blocks<std::uint32_t>(state, [&](int) { return static_cast<std::uint32_t>(engine()); });
}
void mt19937_uniform_float(benchmark::State& state) {
    std::mt19937 engine(1u);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    fill_blocks<float>(state, [&](int) { return uniform(engine); });
}
void mt19937_normal_float(benchmark::State& state) {
    std::mt19937 engine(1u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    fill_blocks<float>(state, [&](int) { return normal(engine); });
}

BENCHMARK(xs64ss_next);
BENCHMARK(mt19937_raw);
BENCHMARK(randf);
BENCHMARK(mt19937_uniform_float);
BENCHMARK(randnf);
BENCHMARK(mt19937_normal_float);
BENCHMARK(fhash3d_su);

// The comparisons of the summary: the library's function and its standard counterpart. The hash
// is set against drawing one uniform float, the other way of getting a random value per point.
struct comparison {
    const char* ours;
    const char* theirs;
};
const comparison comparisons[] = {{"xs64ss_next", "mt19937_raw"},
                                  {"randf", "mt19937_uniform_float"},
                                  {"randnf", "mt19937_normal_float"},
                                  {"fhash3d_su", "mt19937_uniform_float"}};

void print_summary(const qorcu_bench::median_reporter& times) {
    std::printf("\nper value (ns; median of repetitions where given) and speed-up over the standard library:\n");
    for (const comparison& c : comparisons) {
        if (!times.has(c.ours) || !times.has(c.theirs)) continue;
        const double ours = times.time_ns(c.ours), theirs = times.time_ns(c.theirs);
        std::printf("  %-12s %7.3f ns   %-22s %7.3f ns   ratio %5.2fx\n", c.ours, ours / block, c.theirs,
                    theirs / block, theirs / ours);
    }
}

}  // namespace

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_summary); }
