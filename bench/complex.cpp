// cucomp128 and cucomp64 against std::complex<double> and std::complex<float>: multiply, divide,
// exp, log, sin and pow over arrays of 1M values, in one run. After the usual table it prints
// the ratio of each library time to the std::complex time of the same operation and precision
// (medians when run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true).
#include <qorculib3/qorcu_comp128.hpp>
#include <qorculib3/qorcu_comp64.hpp>

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdio>
#include <map>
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
    static Z apply(const Z& a, const Z& b) { return a * b; }
};
struct divide {
    static constexpr const char* name = "divide";
    template <class Z>
    static Z apply(const Z& a, const Z& b) { return a / b; }
};
struct exponential {
    static constexpr const char* name = "exp";
    template <class Z>
    static Z apply(const Z& a, const Z&) { return exp(a); }
};
struct logarithm {
    static constexpr const char* name = "log";
    template <class Z>
    static Z apply(const Z& a, const Z&) { return log(a); }
};
struct sine {
    static constexpr const char* name = "sin";
    template <class Z>
    static Z apply(const Z& a, const Z&) { return sin(a); }
};
struct power {
    static constexpr const char* name = "pow";
    template <class Z>
    static Z apply(const Z& a, const Z& b) { return pow(a, b); }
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

// Keeps the console table and remembers each benchmark's time (its median when there are
// repetitions), then prints library / std::complex ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.function_name;
            if (median || times_.count(name) == 0) times_[name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratio = qorculib3 time / std::complex time (below 1: qorculib3 faster)\n");
        std::printf("%-10s %12s %12s\n", "operation", "cucomp128", "cucomp64");
        for (const char* op : {"multiply", "divide", "exp", "log", "sin", "pow"})
            std::printf("%-10s %12s %12s\n", op, ratio(op, "cucomp128", "std_complex_double").c_str(),
                        ratio(op, "cucomp64", "std_complex_float").c_str());
    }

private:
    std::string ratio(const std::string& op, const char* ours, const char* theirs) const {
        const auto a = times_.find(op + "/" + ours), b = times_.find(op + "/" + theirs);
        if (a == times_.end() || b == times_.end()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", a->second / b->second);
        return text;
    }

    std::map<std::string, double> times_;
};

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
