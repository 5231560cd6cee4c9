// The library's correctly rounded float functions (qorcu_crmath.hpp) against glibc's logf, sincosf
// and expf: one call per element over arrays of 64K inputs in each function's usual range, in one
// run. After the usual table it prints ns per call of each and the ratio to glibc (medians).
#include <qorculib3/qorcu_crmath.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Also the divisor that turns the time of one iteration into time per call in print_table, so
// every input array must have this length.
constexpr int array_length = 1 << 16;

// The fixed seed gives the same inputs in every run, so results can be compared between runs. The
// distribution can return low but is meant to stay below high.
std::vector<float> uniform_inputs(float low, float high) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> v(array_length);
    for (float& x : v) x = value(engine);
    return v;
}

// The inputs the normals pass: log of (0, 1], sin and cos of [0, 2 pi); exp over [-20, 20].
const std::vector<float>& log_inputs() {
    // The lower bound 2^-24 keeps 0 out, where the logarithm is minus infinity.
    static const std::vector<float> v = uniform_inputs(0x1p-24f, 1.0f);
    return v;
}
const std::vector<float>& angle_inputs() {
    static const std::vector<float> v = uniform_inputs(0.0f, 6.2831853f);
    return v;
}
const std::vector<float>& exp_inputs() {
    // Results run from about 2e-9 to 4.9e8, well inside the range of normal floats, so overflow
    // and underflow are not timed.
    static const std::vector<float> v = uniform_inputs(-20.0f, 20.0f);
    return v;
}

// F is the lambda's own type, so the compiler can inline the wrapper and both libraries are called
// through the same loop. The inputs are built before the call and the output is allocated before
// timing starts.
template <class F>
void run_unary(benchmark::State& state, const std::vector<float>& in, F f) {
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = f(in[i]);
        // Exposing the pointer and then clobbering memory forces the stores to out to happen;
        // otherwise the loop could be removed as unused work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(in.size()));
}

// A separate loop because each call writes two results through pointers. One call counts as one
// item, though it yields both sine and cosine.
template <class F>
void run_sincos(benchmark::State& state, F f) {
    const std::vector<float>& in = angle_inputs();
    std::vector<float> s(in.size()), c(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) f(in[i], &s[i], &c[i]);
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(in.size()));
}

void print_table(const qorcu_bench::median_reporter& times) {
    std::printf("\nns per call (median) and qorculib3 / glibc (below 1: qorculib3 faster)\n");
    std::printf("%-8s %10s %10s %8s\n", "function", "qorculib3", "glibc", "ratio");
    for (const char* f : {"logf", "sincosf", "expf"}) {
        const std::string ours = std::string(f) + "/qorculib3", theirs = std::string(f) + "/glibc";
        // An iteration of 655360 ns, for example, prints as 10.00 ns per call. A benchmark that
        // did not run gives NaN, and its row is still printed.
        std::printf("%-8s %10.2f %10.2f %8.2f\n", f, times.time_ns(ours) / array_length,
                    times.time_ns(theirs) / array_length, times.ratio(ours, theirs));
    }
}

}  // namespace

// The registered names must keep the form function/qorculib3 and function/glibc, from which
// print_table rebuilds its lookups. Both sides of a pair read the same static input array.
int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("logf/qorculib3", [](benchmark::State& s) {
        run_unary(s, log_inputs(), [](float x) { return ridizur::crmath::cr_logf(x); });
    });
    benchmark::RegisterBenchmark(
        "logf/glibc", [](benchmark::State& s) { run_unary(s, log_inputs(), [](float x) { return ::logf(x); }); });
    benchmark::RegisterBenchmark("sincosf/qorculib3", [](benchmark::State& s) {
        run_sincos(s, [](float x, float* sn, float* cs) { ridizur::crmath::cr_sincosf(x, sn, cs); });
    });
    benchmark::RegisterBenchmark("sincosf/glibc", [](benchmark::State& s) {
        run_sincos(s, [](float x, float* sn, float* cs) { ::sincosf(x, sn, cs); });
    });
    benchmark::RegisterBenchmark("expf/qorculib3", [](benchmark::State& s) {
        run_unary(s, exp_inputs(), [](float x) { return ridizur::crmath::cr_expf(x); });
    });
    benchmark::RegisterBenchmark(
        "expf/glibc", [](benchmark::State& s) { run_unary(s, exp_inputs(), [](float x) { return ::expf(x); }); });
    return qorcu_bench::run_benchmarks(argc, argv, print_table);
}
