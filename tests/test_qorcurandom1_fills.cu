// Buffer fills: every device and host fill against a reconstruction from the derived per-thread
// states, the caller's state afterwards, the worker ranges and a worker that cannot start.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_host_faults.hpp"
#include "qorcu_random_test_support.hpp"
#include "qorcu_test_support.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ridizur::random;
using namespace ridizur::random::xoroshiro;
using qorcu_test::expect_same_bytes;
using qorcu_test::incremented;
using qorcu_test::same_state;

namespace {

// One fill under test: the element type's values widened to double for comparison.
struct fill_case {
    const char* name;
    bool normal;
    // Runs the device fill on a device buffer of n + pad elements, or the host fill on a host one.
    std::function<std::vector<double>(int n, int pad, xs64ss_state*st)> device_fill, host_fill;
    std::function<double(xs64ss_state*)> draw;  // the variate, for the reconstructions
};

template <class T>
std::vector<double> widen(const std::vector<T>& v) {
    return std::vector<double>(v.begin(), v.end());
}

constexpr double sentinel = -1234.0;  // never a value of any fill (also not of randint(-5, 5))

template <class T, class Fill>
std::vector<double> on_device(int n, int pad, Fill fill) {
    std::vector<T> host(std::size_t(n + pad), T(sentinel));
    T* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, sizeof(T) * host.size()), cudaSuccess);
    cudaMemcpy(d, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
    EXPECT_EQ(fill(d, n), 1);
    cudaMemcpy(host.data(), d, sizeof(T) * host.size(), cudaMemcpyDeviceToHost);
    cudaFree(d);
    return widen(host);
}

template <class T, class Fill>
std::vector<double> on_host(int n, int pad, Fill fill) {
    std::vector<T> host(std::size_t((n > 0 ? n : 0) + pad), T(sentinel));
    EXPECT_EQ(fill(host.data(), n), 1);
    return widen(host);
}

template <class T>
fill_case make_case(const char* name, bool normal, int (*dfill)(T*, int, xs64ss_state*),
                    int (*hfill)(T*, int, xs64ss_state*), T (*draw)(xs64ss_state*)) {
    return {name, normal,
            [dfill](int n, int pad, xs64ss_state* st) {
                return on_device<T>(n, pad, [&](T* b, int m) { return dfill(b, m, st); });
            },
            [hfill](int n, int pad, xs64ss_state* st) {
                return on_host<T>(n, pad, [&](T* b, int m) { return hfill(b, m, st); });
            },
            [draw](xs64ss_state* s) { return double(draw(s)); }};
}

int randint_m5_5(xs64ss_state* s) { return randint(-5, 5, s); }

std::vector<fill_case> all_fills() {
    return {
        make_case<float>("randf", false, dbuff_randf, hbuff_randf, randf),
        make_case<double>("rand", false, dbuff_rand, hbuff_rand, rand),
        make_case<float>("randnf", true, dbuff_randnf, hbuff_randnf, randnf),
        make_case<double>("randn", true, dbuff_randn, hbuff_randn, randn),
        {"randint(-5, 5)", false,
         [](int n, int pad, xs64ss_state* st) {
             return on_device<int>(n, pad, [&](int* b, int m) { return dbuff_randint(b, m, -5, 5, st); });
         },
         [](int n, int pad, xs64ss_state* st) {
             return on_host<int>(n, pad, [&](int* b, int m) { return hbuff_randint(b, m, -5, 5, st); });
         },
         [](xs64ss_state* s) { return double(randint_m5_5(s)); }},
    };
}

// Thread t of `threads` starts from base after rand_state_increment(t) and writes t, t + T, ...
std::vector<double> strided_reconstruction(const fill_case& f, xs64ss_state base, int n, int threads, int pad) {
    std::vector<double> want(std::size_t(n + pad), sentinel);
    for (int t = 0; t < threads; ++t) {
        xs64ss_state s = incremented(base, t);
        for (long i = t; i < n; i += threads) want[std::size_t(i)] = f.draw(&s);
    }
    return want;
}

// Worker j of `workers` fills its consecutive range from base after rand_state_increment(j); the
// last worker takes the remainder.
std::vector<double> ranged_reconstruction(const fill_case& f, xs64ss_state base, int n, int workers, int pad,
                                          int skipped_worker = -1) {
    std::vector<double> want(std::size_t(n + pad), sentinel);
    const long chunk = n / workers;
    for (int j = 0; j < workers; ++j) {
        if (j == skipped_worker) continue;
        xs64ss_state s = incremented(base, j);
        const long end = j == workers - 1 ? n : (j + 1) * chunk;
        for (long i = j * chunk; i < end; ++i) want[std::size_t(i)] = f.draw(&s);
    }
    return want;
}

}  // namespace

// ---- device fills ----------------------------------------------------------------------------

TEST(DeviceFills, BlockCountWithoutOverflow) {
    const struct {
        int n, blocks;
    } table[] = {
        {0, 1},           {1, 1},  {131071, 1},  {131072, 2},      {262143, 2}, {262144, 3}, {INT_MAX - 131071, 16384},
        {INT_MAX, 16384}, {-1, 0}, {-131072, 0}, {INT_MIN, -16383}};
    for (const auto& row : table) EXPECT_EQ(dbuff_fill_blocks(row.n), row.blocks) << "N = " << row.n;
}

class DeviceFillsTest : public qorcu_test::device_test {};

TEST_F(DeviceFillsTest, EqualTheReconstructionFromTheDerivedStates) {
    for (const fill_case& f : all_fills()) {
        for (const int n : {0, 1, 300, 131071, 131072, 1000003}) {
            SCOPED_TRACE(std::string(f.name) + ", N = " + std::to_string(n));
            const int threads = 128 * (n / 131072 + 1);
            const xs64ss_state base(0x5EEDu + unsigned(n));
            xs64ss_state st = base;
            const std::vector<double> got = f.device_fill(n, 7, &st);
            expect_same_bytes(got, strided_reconstruction(f, base, n, threads, 7), f.name);
            EXPECT_TRUE(same_state(st, incremented(base, threads))) << "caller's state afterwards";
        }
    }
}

TEST_F(DeviceFillsTest, NullStateActsOnGlobalRandstate) {
    const qorcu_test::keep_global_randstate keep;
    for (const fill_case& f : all_fills()) {
        SCOPED_TRACE(f.name);
        global_randstate = xs64ss_state(77u);
        const std::vector<double> explicit_state = f.device_fill(5000, 0, &global_randstate);
        const xs64ss_state after = global_randstate;
        global_randstate = xs64ss_state(77u);
        expect_same_bytes(f.device_fill(5000, 0, nullptr), explicit_state, f.name);
        EXPECT_TRUE(same_state(global_randstate, after));
        EXPECT_TRUE(same_state(after, incremented(xs64ss_state(77u), 128)));
    }
}

// ---- host fills ------------------------------------------------------------------------------

TEST(HostFills, SingleThreadPathDrawsStraightFromTheCallersState) {
    for (const fill_case& f : all_fills()) {
        for (const int n : {1, 1000, 1024}) {
            SCOPED_TRACE(std::string(f.name) + ", N = " + std::to_string(n));
            const xs64ss_state base(9u);
            xs64ss_state st = base, model = base;
            const std::vector<double> got = f.host_fill(n, 3, &st);
            std::vector<double> want(std::size_t(n + 3), sentinel);
            for (int i = 0; i < n; ++i) want[std::size_t(i)] = f.draw(&model);
            expect_same_bytes(got, want, f.name);
            EXPECT_TRUE(same_state(st, model)) << "one step per element, two for the normals";
        }
    }
}

TEST(HostFills, NothingToFillReturnsOneAndKeepsTheState) {
    for (const fill_case& f : all_fills()) {
        for (const int n : {0, -1, INT_MIN}) {
            xs64ss_state st(4u);
            const std::vector<double> got = f.host_fill(n, 4, &st);
            EXPECT_EQ(got, std::vector<double>(4, sentinel)) << f.name;
            EXPECT_TRUE(same_state(st, xs64ss_state(4u))) << f.name;
        }
    }
}

TEST(HostFills, ANullBufferIsRefusedInOneLineAndTheStateStays) {
    const qorcu_test::keep_global_randstate keep;
    const struct {
        const char* name;
        std::function<int(int, xs64ss_state*)> fill;
    } fills[] = {
        {"hbuff_randf", [](int n, xs64ss_state* st) { return hbuff_randf(nullptr, n, st); }},
        {"hbuff_rand", [](int n, xs64ss_state* st) { return hbuff_rand(nullptr, n, st); }},
        {"hbuff_randnf", [](int n, xs64ss_state* st) { return hbuff_randnf(nullptr, n, st); }},
        {"hbuff_randn", [](int n, xs64ss_state* st) { return hbuff_randn(nullptr, n, st); }},
        {"hbuff_randint", [](int n, xs64ss_state* st) { return hbuff_randint(nullptr, n, -5, 5, st); }},
    };
    for (const auto& f : fills) {
        for (const int n : {1, 1 << 20}) {  // the calling thread's path and the workers'
            for (const bool null_state : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + ", N = " + std::to_string(n) + (null_state ? ", null state" : ""));
                global_randstate = xs64ss_state(6u);
                xs64ss_state st(4u);
                int result = 0;
                EXPECT_EQ(qorcu_test::capture_stdout([&] { result = f.fill(n, null_state ? nullptr : &st); }),
                          std::string(f.name) + ": the buffer is null\n");
                EXPECT_EQ(result, -1);
                EXPECT_TRUE(same_state(st, xs64ss_state(4u)) && same_state(global_randstate, xs64ss_state(6u)));
            }
        }
        EXPECT_EQ(f.fill(0, nullptr), 1) << "nothing to write";
    }
}

TEST(HostFills, AThrowingWorkerReachesTheCallerAndTheFillsServeOn) {
    const int n = 1 << 20;
    const int workers = ridizur::util::qorcpu_cputhreading_threadplan(n);
    if (workers <= 1) GTEST_SKIP() << "no threaded path on this machine";
    std::vector<float> buf(static_cast<std::size_t>(n));
    xs64ss_state st(8u);
    const auto throwing = [](int j, int nthreads, ridizur::random::detail::draw_randf v, float* b, long m,
                             xs64ss_state* s) {
        if (j == 1) throw std::runtime_error("worker 1");
        rand_threadfunc1(j, nthreads, v, b, m, s);
    };
    EXPECT_THROW(hbuff_rand_threadedexec(throwing, ridizur::random::detail::draw_randf{}, buf.data(), long(n), &st),
                 std::runtime_error);
    const fill_case f = all_fills()[0];
    const xs64ss_state base(12u);
    xs64ss_state after = base;
    expect_same_bytes(f.host_fill(n, 5, &after), ranged_reconstruction(f, base, n, workers, 5), f.name);
}

TEST(HostFills, ThreadedPathEqualsTheReconstructionOverTheWorkersRanges) {
    // Sizes around the plan's steps and with remainders; the plan is this machine's.
    for (const fill_case& f : all_fills()) {
        for (const int n : {2048, 1025 * 7 + 3, (1 << 20) + 13}) {
            const int workers = ridizur::util::qorcpu_cputhreading_threadplan(n);
            SCOPED_TRACE(std::string(f.name) + ", N = " + std::to_string(n) + ", workers " + std::to_string(workers));
            if (workers <= 1) continue;  // a machine with at most 3 hardware threads has no threaded path
            const xs64ss_state base(31u + unsigned(n));
            xs64ss_state st = base;
            const std::vector<double> got = f.host_fill(n, 5, &st);
            expect_same_bytes(got, ranged_reconstruction(f, base, n, workers, 5), f.name);
            EXPECT_TRUE(same_state(st, incremented(base, workers))) << "whatever N is";
        }
    }
}

TEST(HostFills, WorkerRangesCoverTheBufferOnceWithTheRemainderLast) {
    const struct {
        long n;
        int workers;
    } table[] = {{10, 3}, {1000, 7}, {7, 7}, {5, 8}, {1, 1}};
    for (const auto& row : table) {
        long next = 0;
        for (int j = 0; j < row.workers; ++j) {
            const ridizur::random::detail::index_range r = ridizur::random::detail::worker_range(j, row.workers, row.n);
            if (r.start >= r.end) continue;
            EXPECT_EQ(r.start, next) << "N " << row.n << " worker " << j;
            next = r.end;
        }
        EXPECT_EQ(next, row.n) << "N " << row.n;
        const ridizur::random::detail::index_range last =
            ridizur::random::detail::worker_range(row.workers - 1, row.workers, row.n);
        if (row.n >= row.workers) {
            EXPECT_EQ(last.end - last.start, row.n - (row.workers - 1) * (row.n / row.workers));
        }
    }
    for (const long n : {0L, -3L}) {
        const ridizur::random::detail::index_range r = ridizur::random::detail::worker_range(0, 1, n);
        EXPECT_GE(r.start, r.end) << "N " << n;
    }
}

TEST(HostFills, NullStateActsOnGlobalRandstate) {
    const qorcu_test::keep_global_randstate keep;
    for (const fill_case& f : all_fills()) {
        for (const int n : {500, 1 << 16}) {
            SCOPED_TRACE(std::string(f.name) + ", N = " + std::to_string(n));
            global_randstate = xs64ss_state(5u);
            const std::vector<double> explicit_state = f.host_fill(n, 0, &global_randstate);
            const xs64ss_state after = global_randstate;
            global_randstate = xs64ss_state(5u);
            expect_same_bytes(f.host_fill(n, 0, nullptr), explicit_state, f.name);
            EXPECT_TRUE(same_state(global_randstate, after));
            EXPECT_FALSE(same_state(after, xs64ss_state(5u)));
        }
    }
}

TEST(HostFills, ConcurrentAndNestedCallsGiveTheBitsOfOneCallAtATime) {
    const int n = (1 << 16) + 5, callers = 6;
    const auto fill_from = [n](unsigned seed) {
        xs64ss_state st(seed);
        std::vector<float> buf(static_cast<std::size_t>(n), static_cast<float>(sentinel));
        EXPECT_EQ(hbuff_randf(buf.data(), n, &st), 1);
        return buf;
    };
    std::vector<std::vector<float>> want, concurrent(callers), nested(callers);
    for (int k = 0; k < callers; ++k) want.push_back(fill_from(40u + unsigned(k)));
    std::vector<std::thread> threads;
    for (int k = 0; k < callers; ++k)
        threads.emplace_back([&, k] { concurrent[std::size_t(k)] = fill_from(40u + unsigned(k)); });
    for (std::thread& t : threads) t.join();
    ridizur::util::qorcpu_run_workers(callers, [&](int k) { nested[std::size_t(k)] = fill_from(40u + unsigned(k)); });
    for (int k = 0; k < callers; ++k) {
        EXPECT_EQ(concurrent[std::size_t(k)], want[std::size_t(k)]) << "concurrent caller " << k;
        EXPECT_EQ(nested[std::size_t(k)], want[std::size_t(k)]) << "nested caller " << k;
    }
}

TEST(HostFills, AWorkerWithoutAHandleLeavesItsRangeAndTheOthersStillRun) {
    const int n = (1 << 18) + 11;
    const int workers = ridizur::util::qorcpu_cputhreading_threadplan(n);
    if (workers <= 1) GTEST_SKIP() << "no threaded path on this machine";
    // One floating fill and the integer fill: the two templates.
    const std::function<int(std::vector<double>&, xs64ss_state*)> fills[] = {
        [&](std::vector<double>& out, xs64ss_state* st) {
            std::vector<float> buf(std::size_t(n + 2), float(sentinel));
            const int r = hbuff_randf(buf.data(), n, st);
            out = widen(buf);
            return r;
        },
        [&](std::vector<double>& out, xs64ss_state* st) {
            std::vector<int> buf(std::size_t(n + 2), int(sentinel));
            const int r = hbuff_randint(buf.data(), n, -5, 5, st);
            out = widen(buf);
            return r;
        }};
    const std::vector<fill_case> cases = all_fills();
    const fill_case* models[] = {&cases[0], &cases[4]};
    for (int k = 0; k < 2; ++k) {
        for (const int failed : {0, workers / 2, workers - 1}) {
            SCOPED_TRACE(std::string(models[k]->name) + ", failed worker " + std::to_string(failed));
            const xs64ss_state base(3u);
            xs64ss_state st = base;
            std::vector<double> got;
            qorcu_test::fail_nothrow_object_allocation(failed + 1);
            EXPECT_EQ(fills[k](got, &st), -1);
            qorcu_test::fail_nothrow_object_allocation(0);
            expect_same_bytes(got, ranged_reconstruction(*models[k], base, n, workers, 2, failed), models[k]->name);
            EXPECT_TRUE(same_state(st, incremented(base, workers)));
        }
    }
}

// ---- a zero first output in the normal fills -------------------------------------------------

namespace {

// The state that one generator step takes to `after`: the step is invertible, t = s[0] ^ s[1]
// being s[1]'s new value rotated back by 13.
xs64ss_state step_back(xs64ss_state after) {
    const auto rotr = [](std::uint32_t x, int k) { return (x >> k) | (x << (32 - k)); };
    const std::uint32_t t = rotr(after.s[1], 13);
    const std::uint32_t s0 = rotr(after.s[0] ^ t ^ (t << 9), 26);
    return xs64ss_state(s0, s0 ^ t);
}

}  // namespace

using NormalFillsWithAZeroFirstOutput = qorcu_test::device_test;

TEST(NormalFillsStepBack, InvertsOneStep) {
    for (const xs64ss_state after : {xs64ss_state(0u, 0x00C0FFEEu), xs64ss_state(0x12345678u, ~0u), xs64ss_state()}) {
        xs64ss_state st = step_back(after);
        xs64ss_next(&st);
        EXPECT_TRUE(same_state(st, after));
    }
}

TEST_F(NormalFillsWithAZeroFirstOutput, GiveAFiniteFirstElementFromTheLeastNonzeroUniform) {
    // Element 0 comes from thread or worker 0, whose state is the caller's after one step (device
    // fills, threaded host fills) or the caller's own (host fills of up to 1024 elements): crafted
    // so that it has s[0] = 0 and its first output is 0. Element 0 then uses u1 = 2^-32.
    const xs64ss_state zero_first(0u, 0x00C0FFEEu);
    xs64ss_state after_first = zero_first;
    xs64ss_next(&after_first);
    const double u2 = xs64ss_next(&after_first) * 0x1p-32;
    const double want =
        std::sqrt(-2.0 * ridizur::crmath::cr_log(0x1p-32)) * ridizur::crmath::cr_cos(u2 * 2.0 * ridizur::pi);
    for (const fill_case& f : all_fills()) {
        if (!f.normal) continue;
        for (const int n : {1000, 300000}) {
            const struct {
                const char* side;
                bool device, derived;
            } runs[] = {{"device", true, true}, {"host", false, ridizur::util::qorcpu_cputhreading_threadplan(n) > 1}};
            for (const auto& run : runs) {
                SCOPED_TRACE(std::string(f.name) + " " + run.side + ", N = " + std::to_string(n));
                xs64ss_state st = run.derived ? step_back(zero_first) : zero_first;
                const std::vector<double> got = run.device ? f.device_fill(n, 0, &st) : f.host_fill(n, 0, &st);
                EXPECT_NEAR(got[0], want, 1e-5 * (1.0 + std::fabs(want)));
                EXPECT_EQ(std::count_if(got.begin(), got.end(), [](double v) { return !std::isfinite(v); }), 0);
            }
        }
    }
}
