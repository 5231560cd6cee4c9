// Library core: constants, the error trap, the clock, the thread plan and the banner program.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


using namespace ridizur;
using qorcu_test::bits;

namespace {

struct constant_bits {
    QORCU_HD std::uint64_t operator()(int i) const {
        switch (i) {
        case 0: return bits(ridizur::nan);
        case 1: return bits(ridizur::inf);
        case 2: return bits(ridizur::pi);
        case 3: return bits(fnan);
        case 4: return bits(finf);
        default: return bits(pif);
        }
    }
};

const std::uint64_t expected_constant_bits[] = {0x7FF8000000000000u, 0x7FF0000000000000u,
                                                0x400921FB54442D19u, 0x7FC00000u,
                                                0x7F800000u,         0x40490FDBu};

QORCU_KERNEL void idle_kf() {}

}  // namespace

TEST(Constants, BitPatternsOnHostAndInKernel) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(constant_bits{}, expected_constant_bits);
    // pi sits one ulp above the double nearest to pi.
    EXPECT_EQ(bits(ridizur::pi) - 1, bits(3.14159265358979323846));
}

TEST(Constants, SpecialValuesAndResultCodes) {
    EXPECT_NE(ridizur::nan, ridizur::nan);
    EXPECT_NE(fnan, fnan);
    EXPECT_GT(ridizur::inf, std::numeric_limits<double>::max());
    EXPECT_GT(finf, std::numeric_limits<float>::max());
    EXPECT_EQ(qorcu_success, 1);
    EXPECT_EQ(qorcu_meh, 0);
    EXPECT_EQ(qorcu_failure, -1);
    EXPECT_EQ(qorcu_defnblocks, 256);
    EXPECT_EQ(qorcu_defnthreads, 512);
    EXPECT_EQ(qorcu_defcputhreads, 8);
}

TEST(ErrorTrap, SilentWithoutErrorThenReportsAndClearsAFailedLaunch) {
    QORCU_NEEDS_DEVICE();
    int r = -1;
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }), "");
    EXPECT_EQ(r, 0);

    // A launch of no blocks fails on every GPU (a copy from host memory may not, where the GPU
    // can address it).
    qorcu_launch(idle_kf, dim3(0), dim3(1));
    const cudaError_t err = cudaPeekAtLastError();
    ASSERT_NE(err, cudaSuccess);
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }),
              std::string("x :") + cudaGetErrorString(err) + "\n");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }), "");
    EXPECT_EQ(r, 0);
}

TEST(TimeMsec, NonDecreasingProcessorTime) {
    const double t0 = util::time_msec();
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i) sink = sink + i;
    const double t1 = util::time_msec();
    EXPECT_GE(t0, 0.0);
    EXPECT_GE(t1, t0);
    EXPECT_LT(t0, 60000.0);  // it counts from program start
}

TEST(ThreadPlan, RuleForHardwareThreadCounts) {
    struct row {
        int n, h, workers;
    };
    const row table[] = {
        {0, 8, 1},        {-5, 8, 1},       {1024, 8, 1},   {1025, 8, 1},      {2047, 8, 1},
        {2048, 8, 2},     {2048, 4, 2},     {4096, 8, 4},   {6144, 8, 6},      {7168, 8, 6},
        {16777216, 8, 6}, {16777216, 4, 2}, {16777216, 3, 1}, {16777216, 2, 1}, {16777216, 1, 1},
        {16777216, 0, 1}, {4096, 0, 1},     {16777216, 4096, 1000}, {1048576, 4096, 1000},
        {1023 * 1024, 4096, 1000},          {999 * 1024, 4096, 999}, {2147483647, 8, 6},
        {2147483647, -2147483647 - 1, 1},   {2147483647, 2147483647, 1000},
    };
    for (const row& r : table)
        EXPECT_EQ(util::qorcpu_cputhreading_threadplan_for(r.n, r.h), r.workers) << "n=" << r.n << " h=" << r.h;
    const int h = static_cast<int>(std::thread::hardware_concurrency());
    for (int n : {0, 2048, 65536, 16777216})
        EXPECT_EQ(util::qorcpu_cputhreading_threadplan(n), util::qorcpu_cputhreading_threadplan_for(n, h));
}

TEST(WorkerPool, EveryWorkRunsOnceAlsoOnAPoolWithoutThreads) {
    for (const int threads : {0, 3}) {
        util::detail::task_pool pool(threads);
        EXPECT_LE(pool.threads(), threads);
        std::vector<std::atomic<int>> runs(50);
        auto work = [&runs](int j) { ++runs[std::size_t(j)]; };
        EXPECT_EQ(util::detail::run_workers_on(pool, 50, work), qorcu_success);
        for (std::size_t j = 0; j < runs.size(); ++j) EXPECT_EQ(runs[j].load(), 1) << "threads " << threads << " work " << j;
    }
}

TEST(WorkerPool, NestedWorkFromConcurrentCallersAllFinishes) {
    // Four host threads each run eight workers that each run eight workers of their own.
    std::atomic<int> leaves{0};
    const auto caller = [&leaves] {
        util::qorcpu_run_workers(8, [&leaves](int) { util::qorcpu_run_workers(8, [&leaves](int) { ++leaves; }); });
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) callers.emplace_back(caller);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(leaves.load(), 4 * 8 * 8);
}

TEST(WorkerPool, WorkThatWakesThePoolRunsOnceForEachOfConcurrentCallers) {
    // Works long enough that the pool's sleeping threads are woken to share them, each with
    // short nested works that the awake threads take.
    constexpr int callers = 4, works = 8, nested = 4;
    std::vector<std::atomic<int>> runs(callers * works * nested);
    const auto caller = [&runs](int c) {
        util::qorcpu_run_workers(works, [&runs, c](int j) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            util::qorcpu_run_workers(nested,
                                     [&runs, c, j](int k) { ++runs[std::size_t((c * works + j) * nested + k)]; });
        });
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) threads.emplace_back(caller, c);
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "work " << i;
}

TEST(WorkerPool, AThrowingWorkReachesTheCallerOnceEveryWorkHasEndedAndThePoolServesOn) {
    constexpr int works = 16;  // works 2, 7 and 12 throw at once, the others end a little later
    for (const bool long_works : {false, true}) {
        std::atomic<int> ended{0};
        int ended_when_caught = -1;
        std::string caught;
        try {
            util::qorcpu_run_workers(
                works,
                [&ended](int j) {
                    if (j % 5 == 2) throw std::runtime_error("work " + std::to_string(j));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    ++ended;
                },
                long_works);
        } catch (const std::runtime_error& e) {
            ended_when_caught = ended.load();
            caught = e.what();
        }
        EXPECT_EQ(ended_when_caught, works - 3) << "long works " << long_works;
        EXPECT_TRUE(caught == "work 2" || caught == "work 7" || caught == "work 12") << caught;
        std::vector<std::atomic<int>> runs(works);
        EXPECT_EQ(util::qorcpu_run_workers(works, [&runs](int j) { ++runs[std::size_t(j)]; }, long_works), qorcu_success);
        for (std::size_t j = 0; j < runs.size(); ++j) EXPECT_EQ(runs[j].load(), 1) << "after the exception, work " << j;
    }
}

TEST(WorkerPool, LongWorksWakeTheSleepingThreadsAtOnce) {
    util::detail::task_pool pool(3);
    if (pool.threads() < 3) GTEST_SKIP() << "the system started " << pool.threads() << " of 3 pool threads";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every pool thread asleep
    // Each work waits for all four to have started: only threads woken at once join the caller,
    // which runs the last work first, and, told that the works are long, wakes nobody after it.
    constexpr int works = 4;
    std::atomic<int> started{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto work = [&](int) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        }
        ++started;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (started < works && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    EXPECT_EQ(util::detail::run_workers_on(pool, works, work, true), qorcu_success);
    EXPECT_EQ(threads.size(), std::size_t(works)) << "threads that took part";
}

TEST(KernelComparison, TheBoundRejectsADifferenceJustPastIt) {
    // The test that kernel results meet on the cuda backend, run here: a scale of 2, a bound of
    // 8 epsilon, so a limit of 16 epsilon.
    const double eps = std::numeric_limits<double>::epsilon(), limit = 16 * eps;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto within = [](std::array<double, 2> got, std::array<double, 2> want, double bound, double scale = -1) {
        return bool(qorcu_test::elements_within("value", got, want, bound, scale));
    };
    const std::array<double, 2> want = {2.0, -1.0};
    EXPECT_TRUE(within({2.0 + limit, -1.0 - limit}, want, 8 * eps)) << "at the limit";
    EXPECT_FALSE(within({2.0, -1.0 - 2 * limit}, want, 8 * eps)) << "past it";
    EXPECT_FALSE(within({2.0 - 2 * limit, -1.0}, want, 8 * eps)) << "past it";
    EXPECT_FALSE(within({2.0 + limit + 2 * eps, -1.0}, want, 8 * eps)) << "one step past it";
    EXPECT_TRUE(within({2.0, -1.0 - 2 * limit}, want, 8 * eps, 4.0)) << "a scale given";
    EXPECT_FALSE(within({nan, -1.0}, want, 8 * eps)) << "a NaN for a number";
    EXPECT_FALSE(within({1.0, -1.0}, {nan, -1.0}, 8 * eps)) << "a number for a NaN";
    EXPECT_FALSE(within({-inf, -1.0}, {inf, -1.0}, inf)) << "the other infinity";
    EXPECT_TRUE(within({5.0, inf}, {1.0, inf}, inf)) << "only the non-finite asked for";
}

TEST(Banner, OneLineStatusZeroNoFilesWhateverTheArguments) {
    using qorcu_test::program_run;
    using qorcu_test::run_in_empty_folder;
    for (const char* args : {"", " --help", " a b c", " -1"}) {
        const program_run run = run_in_empty_folder(std::string("'") + QORCU_BANNER_PATH + "'" + args);
        EXPECT_EQ(run.output, "QOR Cuda Tavrin Tests.\n") << args;
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_FALSE(run.wrote_files) << args;
    }
}
