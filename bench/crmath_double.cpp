// The library's double functions against glibc's: cr_log against log over (0, 1] (the uniforms
// the normals take), cr_cos against cos over [0, 2 pi), cr_sincospi against sincos(pi x) over
// (0, 2], cr_exp against exp over [-700, 700]; arrays of 2^16 inputs, one thread. After the usual
// table it prints nanoseconds per call and the ratio of each library time to glibc's (medians of
// the repetitions).
#include <qorculib3/qorcu_crmath.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int array_length = 1 << 16;
constexpr double pi = 0x1.921fb54442d18p+1;

std::vector<double> inputs(double low, double high) {
    std::mt19937_64 engine(27);
    std::uniform_real_distribution<double> value(low, high);
    std::vector<double> v(array_length);
    for (double& x : v) x = value(engine);
    return v;
}

struct log_case {
    static constexpr const char* name = "log";
    static std::vector<double> make() { return inputs(0x1p-53, 1.0); }
    static double ours(double x) { return ridizur::crmath::cr_log(x); }
    static double glibc(double x) { return std::log(x); }
};
struct cos_case {
    static constexpr const char* name = "cos";
    static std::vector<double> make() { return inputs(0.0, 2 * pi); }
    static double ours(double x) { return ridizur::crmath::cr_cos(x); }
    static double glibc(double x) { return std::cos(x); }
};
struct sincospi_case {  // both results summed, so that neither is optimised away
    static constexpr const char* name = "sincospi";
    static std::vector<double> make() { return inputs(0x1p-52, 2.0); }
    static double ours(double x) {
        double s, c;
        ridizur::crmath::cr_sincospi(x, &s, &c);
        return s + c;
    }
    static double glibc(double x) {
        double s, c;
        ::sincos(pi * x, &s, &c);
        return s + c;
    }
};
struct exp_case {
    static constexpr const char* name = "exp";
    static std::vector<double> make() { return inputs(-700.0, 700.0); }
    static double ours(double x) { return ridizur::crmath::cr_exp(x); }
    static double glibc(double x) { return std::exp(x); }
};

template <class Case, double (*f)(double)>
void run(benchmark::State& state) {
    static const std::vector<double> x = Case::make();
    std::vector<double> out(array_length);
    for (auto _ : state) {
        for (int i = 0; i < array_length; ++i) out[i] = f(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * array_length);
}

template <class Case>
void register_case() {
    using namespace std::string_literals;
    benchmark::RegisterBenchmark((Case::name + "/crmath"s).c_str(), run<Case, Case::ours>);
    benchmark::RegisterBenchmark((Case::name + "/glibc"s).c_str(), run<Case, Case::glibc>);
}

void print_ratios(const qorcu_bench::median_reporter& times) {
    std::printf("\nns per call (median), and crmath time / glibc time\n");
    std::printf("%-10s %10s %10s %8s\n", "function", "crmath", "glibc", "ratio");
    for (const char* name : {"log", "cos", "sincospi", "exp"}) {
        const std::string ours = name + std::string("/crmath"), theirs = name + std::string("/glibc");
        std::printf("%-10s %10.2f %10.2f %8.2f\n", name, times.time_ns(ours) / array_length,
                    times.time_ns(theirs) / array_length, times.ratio(ours, theirs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_case<log_case>();
    register_case<cos_case>();
    register_case<sincospi_case>();
    register_case<exp_case>();
    return qorcu_bench::run_benchmarks(argc, argv, print_ratios);
}
