/// \file
/// CPU thread plan and worker runner: how many host worker threads a buffer operation uses, and
/// running one piece of work on each of them.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ridizur {
namespace util {

/// Number of worker threads (1 to 1000) for a host operation on n elements, planned for this
/// machine's hardware thread count; host only.
int qorcpu_cputhreading_threadplan(int n);

/// The same rule for a given hardware thread count h (0 when the count is unknown).
int qorcpu_cputhreading_threadplan_for(int n, int h);

/// Elements of the cheapest host operation (about a nanosecond each) that take about as long as
/// waking a sleeping pool thread: a worker with at least this many is a long work.
constexpr long qorcpu_long_work_elements = 8192;

namespace detail {

/// One piece of work for a task_pool: run(context, index), exactly once, on a pool thread or on
/// the thread that waits for it.
struct pool_task {
    void (*run)(void* context, int index);
    void* context;
    int index;
    std::atomic<int> stage;  // queued, running or done; the thread that moves it off queued runs it
};

/// A task on the heap (a non-throwing allocation), or null when there is no memory.
pool_task* allocate_pool_task(void (*run)(void*, int), void* context, int index);

/// Host threads started once and kept, which run queued tasks in the order they were queued.
/// Any number of host threads may hand work to one pool at the same time, and a task may itself
/// hand work to the pool: the thread that waits for its tasks runs every one of them that no pool
/// thread has taken yet, so a wait never depends on a free pool thread, and a pool that could
/// start no thread at all still runs everything.
class task_pool {
public:
    /// The library's pool, of one thread fewer than the hardware threads, started on first use.
    static task_pool& shared();

    /// Starts up to `threads` threads; a thread that the system refuses is left out.
    explicit task_pool(int threads);
    ~task_pool();
    task_pool(const task_pool&) = delete;
    task_pool& operator=(const task_pool&) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }

    /// Runs every non-null task of tasks[0, count) and returns when all have ended; releases them.
    /// A task that throws ends as if it had returned: once all have ended, the first exception
    /// thrown is rethrown to the caller, and the pool serves on.
    /// Sleeping pool threads are woken at once for long tasks, else only once the caller's first
    /// task has taken longer than a wake: pool threads that are awake take tasks either way.
    void run(pool_task* const* tasks, int count, bool long_tasks);

private:
    struct batch;
    struct state;
    void serve();
    std::unique_ptr<state> state_;
    std::vector<std::thread> threads_;
};

/// Runs work(j) for every j in [0, nworkers) on `pool`; see qorcpu_run_workers.
template <class Work>
int run_workers_on(task_pool& pool, int nworkers, Work& work, bool long_works = false) {
    const auto run = [](void* w, int j) { (*static_cast<Work*>(w))(j); };
    std::vector<pool_task*> tasks(static_cast<std::size_t>(nworkers), nullptr);
    int result = qorcu_success;
    for (int j = 0; j < nworkers; ++j) {
        tasks[j] = allocate_pool_task(run, &work, j);
        if (tasks[j] == nullptr) result = qorcu_failure;
    }
    pool.run(tasks.data(), nworkers, long_works);
    return result;
}

}  // namespace detail

/// Runs work(j) for every j in [0, nworkers) and returns when all have ended: on the calling
/// thread for nworkers <= 1 (work(0)), else as tasks of the library's pool of host threads, the
/// caller running those that no pool thread has taken. `long_works` says that each work takes
/// longer than waking a pool thread (see qorcpu_long_work_elements): sleeping threads are then
/// woken at once, else only when the caller's first work has shown it. Returns 1, or -1 when the
/// task of some j could not be allocated (work(j) is then not run; the others are). When works
/// throw, the others still run, and the first exception thrown reaches the caller once every work
/// has ended; the pool stays usable. work(j) may itself call qorcpu_run_workers. Safe to call
/// from several host threads at once; host only.
template <class Work>
int qorcpu_run_workers(int nworkers, Work work, bool long_works = false) {
    if (nworkers <= 1) {
        work(0);
        return qorcu_success;
    }
    return detail::run_workers_on(detail::task_pool::shared(), nworkers, work, long_works);
}

}  // namespace util
}  // namespace ridizur
