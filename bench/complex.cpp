// cucomp128 and cucomp64 against std::complex<double> and std::complex<float>: multiply, divide,
// exp, log, sin and pow over arrays of 1M values, in one run. After the usual table it prints
// the ratio of each library time to the std::complex time of the same operation and precision
// (medians of the repetitions).
#include <qorculib3/qorcu_comp128.hpp>
#include <qorculib3/qorcu_comp64.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int array_length = 1 << 20;

// The operations, called unqualified so that argument-dependent lookup picks std:: for
// std::complex and ridizur::cmp:: for the library types.
struct multiply {
    static constexpr const char* name = "multiply";
    template <class Z>
    static Z apply(const Z& a, const Z& b) {
        return a * b;
    }
};
struct divide {
    static constexpr const char* name = "divide";
    template <class Z>
    static Z apply(const Z& a, const Z& b) {
        return a / b;
    }
};
struct exponential {
    static constexpr const char* name = "exp";
    template <class Z>
    static Z apply(const Z& a, const Z&) {
        return exp(a);
    }
};
struct logarithm {
    static constexpr const char* name = "log";
    template <class Z>
    static Z apply(const Z& a, const Z&) {
        return log(a);
    }
};
struct sine {
    static constexpr const char* name = "sin";
    template <class Z>
    static Z apply(const Z& a, const Z&) {
        return sin(a);
    }
};
struct power {
    static constexpr const char* name = "pow";
    template <class Z>
    static Z apply(const Z& a, const Z& b) {
        return pow(a, b);
    }
};

template <class Z>
struct part_of;
template <class T>
struct part_of<std::complex<T>> {
    using type = T;
};
template <class T>
struct part_of<ridizur::cmp::basic_cucomp<T>> {
    using type = T;
};

// Operands with parts in [-2, 2] (no overflow anywhere), the same values for every type.
template <class Z>
std::vector<Z> make_operands(unsigned seed) {
    using T = typename part_of<Z>::type;
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> part(-2, 2);
    std::vector<Z> v;
    v.reserve(array_length);
    for (int i = 0; i < array_length; ++i) {
        const double re = part(engine), im = part(engine);
        v.emplace_back(static_cast<T>(re), static_cast<T>(im));
    }
    return v;
}
template <class Z>
const std::vector<Z>& operands(int which) {
    static const std::vector<Z> values[2] = {make_operands<Z>(1), make_operands<Z>(2)};
    return values[which];
}

template <class Op, class Z>
void run_operation(benchmark::State& state) {
    const std::vector<Z>& a = operands<Z>(0);
    const std::vector<Z>& b = operands<Z>(1);
    std::vector<Z> out(array_length);
    for (auto _ : state) {
        for (int i = 0; i < array_length; ++i) out[i] = Op::apply(a[i], b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * array_length);
}

}  // namespace

namespace {

// Each library time over the std::complex time of the same operation and precision.
void print_ratios(const qorcu_bench::median_reporter& times) {
    const auto ratio = [&](const std::string& op, const char* ours, const char* theirs) {
        const double r = times.ratio(op + "/" + ours, op + "/" + theirs);
        char text[32] = "-";
        if (!std::isnan(r)) std::snprintf(text, sizeof text, "%.2f", r);
        return std::string(text);
    };
    std::printf("\nratio = qorculib3 time / std::complex time (below 1: qorculib3 faster)\n");
    std::printf("%-10s %12s %12s\n", "operation", "cucomp128", "cucomp64");
    for (const char* op : {"multiply", "divide", "exp", "log", "sin", "pow"})
        std::printf("%-10s %12s %12s\n", op, ratio(op, "cucomp128", "std_complex_double").c_str(),
                    ratio(op, "cucomp64", "std_complex_float").c_str());
}

template <class Op>
void register_operation() {
    using namespace std::string_literals;
    benchmark::RegisterBenchmark((Op::name + "/cucomp128"s).c_str(), run_operation<Op, ridizur::cmp::cucomp128>);
    benchmark::RegisterBenchmark((Op::name + "/std_complex_double"s).c_str(), run_operation<Op, std::complex<double>>);
    benchmark::RegisterBenchmark((Op::name + "/cucomp64"s).c_str(), run_operation<Op, ridizur::cmp::cucomp64>);
    benchmark::RegisterBenchmark((Op::name + "/std_complex_float"s).c_str(), run_operation<Op, std::complex<float>>);
}

}  // namespace

int main(int argc, char** argv) {
    register_operation<multiply>();
    register_operation<divide>();
    register_operation<exponential>();
    register_operation<logarithm>();
    register_operation<sine>();
    register_operation<power>();
    return qorcu_bench::run_benchmarks(argc, argv, print_ratios);
}
