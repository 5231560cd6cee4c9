// Cost per element across sizes, N = 2^10 ... 2^26: the threaded host fills beside a one-thread
// loop and a plain threaded loop (fresh threads, the thread plan's ranges), and the device-buffer
// reductions and set-all beside their std:: algorithms; also the host backend's launch of an
// empty kernel. Ends with a table of nanoseconds per element and ratios, also written as
// tab-separated values to the file named by QORCU_BENCH_SIZES (default bench_sizes.tsv).
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using ridizur::random::xoroshiro::xs64ss_state;
namespace rd = ridizur::random::detail;

// Nine sizes result, 2^10, 2^12 and so on to 2^26. Both over_sizes and print_summary step through
// these constants, so the sizes that are run and the sizes looked up in the table stay the same
// set.
constexpr int smallest_log2 = 10, largest_log2 = 26, log2_step = 2;

void over_sizes(benchmark::internal::Benchmark* b) {
    for (int k = smallest_log2; k <= largest_log2; k += log2_step) b->Arg(std::int64_t(1) << k);
    // Wall-clock time is what counts here: the threaded fills do their work on other threads,
    // which the calling thread's CPU time would leave out.
    b->MinTime(0.05)->UseRealTime();
}

// ---- host fills and their anchors ------------------------------------------------------------

struct draw_randint {
    // The bounds 0 and 10 match those BM_hbuff_randint passes, so the library fill and its anchors
    // draw from the same range.
    int operator()(xs64ss_state* s) const { return ridizur::random::randint(0, 10, s); }
};

// Filling the vector with ones touches its pages before the loop starts, so the first timed run
// does not pay for mapping them. One generator state, seeded once, lives through all iterations;
// each fill gets a pointer to it and decides whether to advance or copy it.
template <class T, class Fill>
void time_host_fill(benchmark::State& state, Fill fill) {
    const int n = int(state.range(0));
    std::vector<T> buf(std::size_t(n), T(1));
    xs64ss_state st(1u);
    for (auto _ : state) {
        fill(buf.data(), n, &st);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}

// The state is taken by value, so each caller works on its own copy and threads running this side
// by side share no generator. Draw must be default-constructible and callable with a state
// pointer, since a fresh one is made for each element.
template <class T, class Draw>
void fill_range(T* buf, long begin, long end, xs64ss_state st) {
    for (long i = begin; i < end; ++i) buf[i] = T(Draw{}(&st));
}

template <class T, class Draw>
void BM_one_thread(benchmark::State& s) {
    time_host_fill<T>(s, [](T* b, int n, xs64ss_state* st) { fill_range<T, Draw>(b, 0, n, *st); });
}

// Fresh std::threads over the thread plan's workers and ranges, as a plain threaded program would.
template <class T, class Draw>
void BM_plain_threads(benchmark::State& s) {
    // Starting and joining the threads is inside the timed call, so their cost is part of this
    // anchor and weighs most at small N.
    time_host_fill<T>(s, [](T* b, int n, xs64ss_state* st) {
        const int workers = ridizur::util::qorcpu_cputhreading_threadplan(n);
        std::vector<std::thread> threads;
        for (int j = 0; j < workers; ++j) {
            const rd::index_range r = rd::worker_range(j, workers, n);
            // std::thread copies its arguments, so *st is duplicated for each worker here on the
            // calling thread; each range begins from the same state.
            threads.emplace_back(fill_range<T, Draw>, b, r.start, r.end, *st);
        }
        // The join has to come before the lambda returns: the workers write into the caller's
        // buffer, and destroying a joinable std::thread terminates the program.
        for (std::thread& t : threads) t.join();
    });
}

void BM_hbuff_randf(benchmark::State& s) { time_host_fill<float>(s, ridizur::random::hbuff_randf); }
void BM_hbuff_rand(benchmark::State& s) { time_host_fill<double>(s, ridizur::random::hbuff_rand); }
void BM_hbuff_randnf(benchmark::State& s) { time_host_fill<float>(s, ridizur::random::hbuff_randnf); }
void BM_hbuff_randn(benchmark::State& s) { time_host_fill<double>(s, ridizur::random::hbuff_randn); }
void BM_hbuff_randint(benchmark::State& s) {
    // The wrapper is needed because the bounds sit between the length and the state, unlike the
    // call time_host_fill makes.
    time_host_fill<int>(s, [](int* b, int n, xs64ss_state* st) { ridizur::random::hbuff_randint(b, n, 0, 10, st); });
}
void BM_hbuff_philox_randf(benchmark::State& s) {
    // This fill takes a seed in place of a generator state, so the state argument is left unnamed
    // and each iteration passes the same seed.
    time_host_fill<float>(s, [](float* b, int n, xs64ss_state*) { ridizur::random::hbuff_philox_randf(b, n, 7u); });
}
void BM_one_thread_philox_randf(benchmark::State& s) {
    time_host_fill<float>(s,
                          [](float* b, int n, xs64ss_state*) { ridizur::random::hbuff_philox_randf(b, n, 7u, 0, 1); });
}

// ---- device-buffer operations and their anchors -----------------------------------------------

std::vector<float> sample_values(int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    // Values climb in steps of 0.5 from 0 to 499.5 and restart every 1000 elements: index 999
    // gives 499.5 and index 1000 gives 0 again. The smallest size, 1024, already covers one full
    // cycle.
    for (int i = 0; i < n; ++i) v[std::size_t(i)] = float(i % 1000) * 0.5f;
    return v;
}

// Allocation, the copy to the device buffer and the release stay outside the loop, so only op is
// timed. Op must itself keep its result alive, as the reductions do with DoNotOptimize.
template <class Op>
void time_device_op(benchmark::State& state, Op op) {
    const int n = int(state.range(0));
    std::vector<float> host = sample_values(n);
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * host.size());
    cudaMemcpy(d, host.data(), sizeof(float) * host.size(), cudaMemcpyHostToDevice);
    for (auto _ : state) {
        op(d, n);
        benchmark::ClobberMemory();
    }
    cudaFree(d);
}

// The host counterpart of time_device_op starts from the same sample values, so an operation and
// its anchor work on equal data.
template <class Op>
void time_host_op(benchmark::State& state, Op op) {
    const int n = int(state.range(0));
    std::vector<float> host = sample_values(n);
    for (auto _ : state) {
        op(host.data(), n);
        benchmark::ClobberMemory();
    }
}

void BM_dbuff_sum(benchmark::State& s) {
    time_device_op(s, [](float* d, int n) { benchmark::DoNotOptimize(ridizur::dbuff_sum(d, n)); });
}
void BM_dbuff_minmax(benchmark::State& s) {
    time_device_op(s, [](float* d, int n) {
        float lo, hi;
        ridizur::dbuff_minmax(d, n, &lo, &hi);
        // Adding the two results lets a single sink depend on both, so neither is discarded.
        benchmark::DoNotOptimize(lo + hi);
    });
}
void BM_dbuff_setall(benchmark::State& s) {
    time_device_op(s, [](float* d, int n) { ridizur::dbuff_setall(d, n, 2.0f); });
}
void BM_std_accumulate(benchmark::State& s) {
    // The 0.0f start value sets the type of the running sum; an integer 0 would truncate after
    // each addition.
    time_host_op(s, [](float* h, int n) { benchmark::DoNotOptimize(std::accumulate(h, h + n, 0.0f)); });
}
void BM_std_minmax_element(benchmark::State& s) {
    time_host_op(s, [](float* h, int n) { benchmark::DoNotOptimize(std::minmax_element(h, h + n)); });
}
void BM_std_fill(benchmark::State& s) {
    time_host_op(s, [](float* h, int n) { std::fill(h, h + n, 2.0f); });
}

QORCU_KERNEL void empty_kf() {}

void BM_launch_empty_1x1(benchmark::State& state) {
    for (auto _ : state) {
        ridizur::qorcu_launch(empty_kf, dim3(1), dim3(1));
        // A launch may return before its kernel has run, so waiting here makes each iteration
        // cover the whole round trip.
        cudaDeviceSynchronize();
    }
}

// ---- the summary -------------------------------------------------------------------------------

// Each operation with the anchors it is compared with: the faster of them at each N.
struct comparison {
    const char* name;
    // Must hold at least one entry, because print_summary reads the front one unconditionally.
    std::vector<const char*> anchors;
};

// The names omit the BM_ prefix, which print_summary adds. Those with angle brackets must match
// the text BENCHMARK_TEMPLATE makes from its arguments, down to the rd:: alias and the space after
// the comma.
const comparison comparisons[] = {
    {"hbuff_randf", {"one_thread<float, rd::draw_randf>", "plain_threads<float, rd::draw_randf>"}},
    {"hbuff_rand", {"one_thread<double, rd::draw_rand>", "plain_threads<double, rd::draw_rand>"}},
    {"hbuff_randnf", {"one_thread<float, rd::draw_randnf>", "plain_threads<float, rd::draw_randnf>"}},
    {"hbuff_randn", {"one_thread<double, rd::draw_randn>", "plain_threads<double, rd::draw_randn>"}},
    {"hbuff_randint", {"one_thread<int, draw_randint>", "plain_threads<int, draw_randint>"}},
    {"hbuff_philox_randf", {"one_thread_philox_randf"}},
    {"dbuff_sum", {"std_accumulate"}},
    {"dbuff_minmax", {"std_minmax_element"}},
    {"dbuff_setall", {"std_fill"}},
};

void print_summary(const qorcu_bench::median_reporter& times) {
    const char* path = std::getenv("QORCU_BENCH_SIZES");
    // An existing file is overwritten. If the file cannot be opened, the table is still printed
    // and only the tab-separated copy is dropped.
    std::FILE* tsv = std::fopen(path != nullptr ? path : "bench_sizes.tsv", "w");
    if (tsv != nullptr) std::fprintf(tsv, "operation\tanchor\tN\tns_per_element\tanchor_ns_per_element\tratio\n");
    std::printf("\nns per element (median) and the ratio to the faster anchor:\n");
    std::printf("  %-20s %10s %12s %12s %8s\n", "operation", "N", "ns/elem", "anchor", "ratio");
    for (const comparison& c : comparisons)
        for (int k = smallest_log2; k <= largest_log2; k += log2_step) {
            const long n = 1L << k;
            const auto per_element = [&](const std::string& name) {
                // Rebuilds the registered name, such as BM_dbuff_sum/1024; a median of 2048 ns
                // there gives 2 ns per element.
                return times.time_ns("BM_" + name + "/" + std::to_string(n)) / double(n);
            };
            const double op = per_element(c.name);
            double best = per_element(c.anchors.front());
            std::string best_name = c.anchors.front();
            // The comparison is strict, so on a tie the anchor listed first is kept.
            for (const char* a : c.anchors)
                if (per_element(a) < best) best = per_element(a), best_name = a;
            // Below 1 the library is faster: 0.5 ns against an anchor's 1.0 ns prints 0.50. The
            // winning anchor's name goes only to the file.
            std::printf("  %-20s %10ld %12.3f %12.3f %8.2f\n", c.name, n, op, best, op / best);
            if (tsv != nullptr)
                std::fprintf(tsv, "%s\t%s\t%ld\t%.6g\t%.6g\t%.4g\n", c.name, best_name.c_str(), n, op, best, op / best);
        }
    std::printf("  empty kernel launch, 1 block of 1 thread: %.2f us\n", times.time_ns("BM_launch_empty_1x1") * 1e-3);
    if (tsv != nullptr) std::fclose(tsv);
}

}  // namespace

BENCHMARK(BM_hbuff_randf)->Apply(over_sizes);
BENCHMARK(BM_hbuff_rand)->Apply(over_sizes);
BENCHMARK(BM_hbuff_randnf)->Apply(over_sizes);
BENCHMARK(BM_hbuff_randn)->Apply(over_sizes);
BENCHMARK(BM_hbuff_randint)->Apply(over_sizes);
BENCHMARK(BM_hbuff_philox_randf)->Apply(over_sizes);
BENCHMARK(BM_one_thread_philox_randf)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_one_thread, float, rd::draw_randf)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_plain_threads, float, rd::draw_randf)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_one_thread, double, rd::draw_rand)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_plain_threads, double, rd::draw_rand)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_one_thread, float, rd::draw_randnf)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_plain_threads, float, rd::draw_randnf)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_one_thread, double, rd::draw_randn)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_plain_threads, double, rd::draw_randn)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_one_thread, int, draw_randint)->Apply(over_sizes);
BENCHMARK_TEMPLATE(BM_plain_threads, int, draw_randint)->Apply(over_sizes);
BENCHMARK(BM_dbuff_sum)->Apply(over_sizes);
BENCHMARK(BM_std_accumulate)->Apply(over_sizes);
BENCHMARK(BM_dbuff_minmax)->Apply(over_sizes);
BENCHMARK(BM_std_minmax_element)->Apply(over_sizes);
BENCHMARK(BM_dbuff_setall)->Apply(over_sizes);
BENCHMARK(BM_std_fill)->Apply(over_sizes);
// Registered without over_sizes because it has no N; its name therefore carries no size, which is
// how print_summary looks it up.
BENCHMARK(BM_launch_empty_1x1)->MinTime(0.05)->UseRealTime();

int main(int argc, char** argv) { return qorcu_bench::run_benchmarks(argc, argv, print_summary); }
