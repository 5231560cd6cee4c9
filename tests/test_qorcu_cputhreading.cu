// CPU thread plan and workers: the plan's rule for every hardware thread count, and the worker
// pool running every work once, nested and from concurrent callers.
#include <qorculib3/qorcu_cputhreading.hpp>

#include "qorcu_test_support.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ridizur;

TEST(ThreadPlan, RuleForHardwareThreadCounts) {
    struct row {
        int n, h, workers;
    };
    const row table[] = {
        {0, 8, 1},
        {-5, 8, 1},
        {1024, 8, 1},
        {1025, 8, 1},
        {2047, 8, 1},
        {2048, 8, 2},
        {2048, 4, 2},
        {4096, 8, 4},
        {6144, 8, 6},
        {7168, 8, 6},
        {16777216, 8, 6},
        {16777216, 4, 2},
        {16777216, 3, 1},
        {16777216, 2, 1},
        {16777216, 1, 1},
        {16777216, 0, 1},
        {4096, 0, 1},
        {16777216, 4096, 1000},
        {1048576, 4096, 1000},
        {1023 * 1024, 4096, 1000},
        {999 * 1024, 4096, 999},
        {2147483647, 8, 6},
        {2147483647, -2147483647 - 1, 1},
        {2147483647, 2147483647, 1000},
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
        for (std::size_t j = 0; j < runs.size(); ++j)
            EXPECT_EQ(runs[j].load(), 1) << "threads " << threads << " work " << j;
    }
}

TEST(WorkerPool, NestedWorkFromConcurrentCallersAllFinishes) {
    // Four host threads each run eight workers that each run eight workers of their own.
    std::atomic<int> leaves{0};
    const auto caller = [&leaves] {
        util::qorcpu_run_workers(8, [&leaves](int) { util::qorcpu_run_workers(8, [&leaves](int) { ++leaves; }); });
    };
    std::vector<std::thread> callers;
    callers.reserve(4);
    for (int c = 0; c < 4; ++c) callers.emplace_back(caller);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(leaves.load(), 4 * 8 * 8);
}

TEST(WorkerPool, WorkThatWakesThePoolRunsOnceForEachOfConcurrentCallers) {
    // Works long enough that the pool's sleeping threads are woken to share them, each with
    // short nested works that the awake threads take.
    constexpr int callers = 4, works = 8, nested = 4;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(callers * works * nested));
    const auto caller = [&runs](int c) {
        util::qorcpu_run_workers(works, [&runs, c](int j) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            util::qorcpu_run_workers(nested, [&runs, c, j](int k) {
                const int work = (c * works + j) * nested + k;
                ++runs[std::size_t(work)];
            });
        });
    };
    std::vector<std::thread> threads;
    threads.reserve(callers);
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
        EXPECT_EQ(util::qorcpu_run_workers(
                      works, [&runs](int j) { ++runs[std::size_t(j)]; }, long_works),
                  qorcu_success);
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
