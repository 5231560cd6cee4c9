// CPU thread plan and worker runner: how many host worker threads a buffer operation uses, and
// running one piece of work on each of them.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace ridizur {
namespace util {

/// Number of worker threads (1 to 1000) for a host operation on n elements, planned for this
/// machine's hardware thread count; host only.
int qorcpu_cputhreading_threadplan(int n);

/// The same rule for a given hardware thread count h (0 when the count is unknown).
int qorcpu_cputhreading_threadplan_for(int n, int h);

namespace detail {

/// An empty thread handle on the heap (a non-throwing allocation), or null when there is no memory.
std::thread* allocate_thread_handle();

/// Starts a worker on a fresh handle: null when the handle cannot be allocated or the thread
/// cannot be started (the system refuses it, or its bookkeeping finds no memory), so that no
/// exception can leave an already started worker unjoined.
template <class Work>
std::thread* start_worker(Work&& work) {
    std::thread* handle = allocate_thread_handle();
    if (handle == nullptr) return nullptr;
    try {
        *handle = std::thread(std::forward<Work>(work));
    } catch (...) {
        delete handle;
        return nullptr;
    }
    return handle;
}

}  // namespace detail

/// Runs work(j) for every j in [0, nworkers) and returns when all have ended: on the calling
/// thread for nworkers <= 1 (work(0)), else on one started thread each, the caller waiting.
/// Returns 1, or -1 when a thread could not be started (work(j) is then not run; the others
/// are). work(j) must not throw; host only.
template <class Work>
int qorcpu_run_workers(int nworkers, Work work) {
    if (nworkers <= 1) {
        work(0);
        return qorcu_success;
    }
    std::vector<std::thread*> handles(static_cast<std::size_t>(nworkers), nullptr);
    for (int j = 0; j < nworkers; ++j) handles[j] = detail::start_worker([&work, j] { work(j); });
    int result = qorcu_success;
    for (std::thread* handle : handles) {
        if (handle == nullptr) {
            result = qorcu_failure;
            continue;
        }
        handle->join();
        delete handle;
    }
    return result;
}

}  // namespace util
}  // namespace ridizur
