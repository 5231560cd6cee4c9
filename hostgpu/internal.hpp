// What hostgpu's sources share: the error state (runtime.cpp), the block registry (registry.cpp),
// the block pool's size (pool.cpp) and the stream engine (streams.cpp). Not installed.
#pragma once

#include "hostgpu/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hostgpu {
namespace detail {

// ---- errors ----------------------------------------------------------------------------------

extern std::atomic<bool> device_absent;
// True on a host thread while it runs blocks of a grid, or a host function of a stream.
extern thread_local bool running_kernel;
extern thread_local bool running_host_fn;

// Records the error as the calling thread's last and counts it as a refusal; returns it.
cudaError_t fail(cudaError_t error);

// The failure of a call, or of work when the host waits for it: recorded unless cudaSuccess.
inline cudaError_t result(cudaError_t error) { return error == cudaSuccess ? error : fail(error); }

// True while this host thread runs work of a stream, where runtime calls are not permitted (the
// thread may hold the device's turn, which such a call would wait for).
inline bool inside_device_work() { return running_kernel || running_host_fn; }

// The refusal of a call that may wait for device work: none without a device,
// and none from inside device work (a kernel or host function), which could only wait for itself.
cudaError_t refuse_waiting_call();

// ---- block registry --------------------------------------------------------------------------

using byte_ptr = const unsigned char*;

// Live device blocks, keyed by start address.
class block_registry {
public:
    void add(void* block, std::size_t size);
    bool remove(void* block);
    // True when [p, p + size) lies inside one live block.
    bool contains(const void* ptr, std::size_t size) const;
    // True when [p, p + size) shares a byte with some live block.
    bool overlaps(const void* ptr, std::size_t size) const;
    bool starts_block(const void* ptr) const;
    std::size_t count() const;
    std::size_t bytes() const;

private:
    mutable std::mutex mutex_;
    std::map<byte_ptr, std::size_t> blocks_;
    std::size_t bytes_ = 0;
};

block_registry& registry();

// ---- block pool ------------------------------------------------------------------------------

// Number of pool workers that run blocks beside the launching thread.
unsigned pool_workers();

// ---- streams and events ----------------------------------------------------------------------
// Every stream keeps its enqueued operations in order; an operation names the points of other
// streams it must follow (event waits, the legacy stream's ordering). A point always lies in work
// enqueued before the operation that names it, so the points never form a cycle. One host thread
// at a time holds the device's turn and runs operations, the device mutex released while one runs.

using steady = std::chrono::steady_clock;

// The point after the first `seq` operations of a stream.
struct stream_point {
    std::shared_ptr<hostgpu_stream> stream;
    std::uint64_t seq = 0;
};

// The work of one operation, and the points it must follow.
struct operation {
    std::function<cudaError_t()> work;
    std::vector<stream_point> after;
};

}  // namespace detail
}  // namespace hostgpu

struct hostgpu_stream {
    explicit hostgpu_stream(bool blocks) : blocking(blocks) {}
    bool idle() const { return completed == enqueued; }

    const bool blocking;                           // ordered with the legacy default stream
    std::deque<hostgpu::detail::operation> queue;  // the operations enqueued and not yet run: completed + 1 onwards
    std::uint64_t enqueued = 0, completed = 0;
    cudaError_t pending_error = cudaSuccess;  // the first error of work that ran, until a wait reports it
    std::uint64_t not_ready_at = 0;           // `enqueued` when a query last answered cudaErrorNotReady
};

struct hostgpu_event {
    explicit hostgpu_event(bool timed) : timing(timed) {}

    const bool timing;
    hostgpu::detail::stream_point recorded;                     // of the last record; no stream before the first
    std::shared_ptr<hostgpu::detail::steady::time_point> time;  // written by the last record when it runs
    std::uint64_t records = 0;
    std::uint64_t not_ready_at = 0;  // `records` when a query last answered cudaErrorNotReady
};

namespace hostgpu {
namespace detail {

// Streams and events, under one mutex, and the device's turn.
struct device_state {
    std::mutex mutex;
    std::condition_variable turn_free;
    bool turn_taken = false;
    const std::shared_ptr<hostgpu_stream> legacy = std::make_shared<hostgpu_stream>(true);
    std::map<const hostgpu_stream*, std::shared_ptr<hostgpu_stream>> streams;  // made by the program
    std::map<std::thread::id, std::shared_ptr<hostgpu_stream>> per_thread;
    std::map<const hostgpu_event*, std::shared_ptr<hostgpu_event>> events;

    // The stream a handle names, null for one that is not live.
    std::shared_ptr<hostgpu_stream> find(cudaStream_t handle) {
        if (handle == nullptr || handle == cudaStreamLegacy) return legacy;
        if (handle == cudaStreamPerThread) {
            std::shared_ptr<hostgpu_stream>& own = per_thread[std::this_thread::get_id()];
            if (own == nullptr) own = std::make_shared<hostgpu_stream>(true);
            return own;
        }
        const auto it = streams.find(handle);
        return it == streams.end() ? nullptr : it->second;
    }

    std::shared_ptr<hostgpu_event> find(cudaEvent_t handle) {
        const auto it = events.find(handle);
        return it == events.end() ? nullptr : it->second;
    }

    template <class Visit>
    void for_each_stream(Visit visit) {
        visit(legacy);
        for (const auto& entry : streams) visit(entry.second);
        for (const auto& entry : per_thread) visit(entry.second);
    }

    // Adds the legacy stream's implicit ordering to the points that work enqueued on s follows.
    void order_with_legacy(const hostgpu_stream& s, std::vector<stream_point>& after) {
        if (&s == legacy.get()) {
            for_each_stream([&](const std::shared_ptr<hostgpu_stream>& t) {
                if (t != legacy && t->blocking && !t->idle()) after.push_back(stream_point{t, t->enqueued});
            });
        } else if (s.blocking && !legacy->idle()) {
            after.push_back(stream_point{legacy, legacy->enqueued});
        }
    }
};

device_state& device();

using device_lock = std::unique_lock<std::mutex>;

// Waits for a stream's work up to its seq-th operation: returns the stream's pending error,
// clearing it. The caller holds the lock, not the turn.
cudaError_t wait_for(device_lock& lock, const stream_point& p);

// Completes the work enqueued so far on every stream.
void complete_all(device_lock& lock);

// Enqueues work on the stream a handle names, after `after` and the legacy stream's ordering.
// It runs at once when the call blocks or streams are not deferred: the result is then the work's
// own, or for a blocking call without one the stream's pending error. `at`, when non-null, gets
// the point after the work.
cudaError_t submit(cudaStream_t handle, std::function<cudaError_t()> work, std::vector<stream_point> after = {},
                   bool blocking_call = false, stream_point* at = nullptr);

}  // namespace detail
}  // namespace hostgpu
