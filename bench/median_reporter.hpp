// What the benchmark programs in bench/ share: a console reporter that also keeps each
// benchmark's median real time, and the main that runs the benchmarks with it and then prints the
// program's own summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace qorcu_bench {

// The usual console table; besides, per benchmark, the real time per iteration of its median
// over repetitions, or of its single run when it ran without repetitions, in nanoseconds. Names
// are the run names as registered: "BM_x", or "BM_x/args" for a benchmark with arguments.
class median_reporter : public benchmark::ConsoleReporter {
public:
    // Colour codes only on a terminal: a file or a pipe gets the plain table.
    median_reporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (is_median_or_single(run)) keep(name_of(run), real_time_ns(run));
    }

    bool has(const std::string& name) const { return times_ns_.count(name) != 0; }

    // NaN for a benchmark that did not run (filtered out, or failed).
    double time_ns(const std::string& name) const {
        const auto it = times_ns_.find(name);
        return it == times_ns_.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    }

    // time_ns(a) / time_ns(b); NaN when either did not run.
    double ratio(const std::string& a, const std::string& b) const { return time_ns(a) / time_ns(b); }

    // The names with a time, in the order their benchmarks ran.
    const std::vector<std::string>& names() const { return order_; }

private:
    static bool is_median_or_single(const Run& run) {
        if (run.error_occurred) return false;
        if (run.run_type == Run::RT_Aggregate) return run.aggregate_name == "median";
        return run.repetitions <= 1;
    }

    static std::string name_of(const Run& run) {
        const std::string& args = run.run_name.args;
        return run.run_name.function_name + (args.empty() ? "" : "/" + args);
    }

    static double real_time_ns(const Run& run) {
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }

    void keep(const std::string& name, double ns) {
        if (!has(name)) order_.push_back(name);
        times_ns_[name] = ns;
    }

    std::map<std::string, double> times_ns_;
    std::vector<std::string> order_;
};

// A benchmark program's main: runs the benchmarks the command line selects with a
// median_reporter, then calls summary(reporter) to print the program's table. By default each
// runs five times, reported as aggregates only (the tables quote medians); these defaults go in
// before the command line's own flags, and a flag given twice takes its last value, so the
// command line can set either one.
template <class Summary>
int run_benchmarks(int argc, char** argv, Summary summary) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions, aggregates_only};
    args.insert(args.end(), argv + std::min(argc, 1), argv + argc);
    args.push_back(nullptr);  // argv[argc] is null
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qorcu_bench
