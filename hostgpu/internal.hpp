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

// Who releases a live block: the program (cudaFree, cudaFreeAsync) or the graph whose capture
// allocated it, when the graph goes.
enum class block_owner { program, graph };

// Live device blocks, keyed by start address.
class block_registry {
public:
    void add(void* block, std::size_t size, block_owner owner = block_owner::program);
    // Unregisters a live block of that owner; false for any other address.
    bool remove(void* block, block_owner owner = block_owner::program);
    // True when [p, p + size) lies inside one live block.
    bool contains(const void* ptr, std::size_t size) const;
    // True when [p, p + size) shares a byte with some live block.
    bool overlaps(const void* ptr, std::size_t size) const;
    bool starts_block(const void* ptr, block_owner owner = block_owner::program) const;
    std::size_t count() const;
    std::size_t bytes() const;

private:
    struct block {
        std::size_t size;
        block_owner owner;
    };
    mutable std::mutex mutex_;
    std::map<byte_ptr, block> blocks_;
    std::size_t bytes_ = 0;
};

block_registry& registry();

// ---- block pool ------------------------------------------------------------------------------

// Number of pool workers that run blocks beside the launching thread.
unsigned pool_workers();

// ---- access counting -------------------------------------------------------------------------

// Starts the records of a grid about to run while accesses are counted.
void begin_counted_grid();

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

// ---- graphs and stream capture (graphs.cpp) ----------------------------------------------------
// A capture turns the work enqueued on its streams into the nodes of a graph instead of running
// it. Each node lists the earlier nodes it follows; the nodes are kept in the order they were
// captured, which is an order of their dependencies, and a launch runs them in it.

struct graph_node {
    std::function<cudaError_t()> work;
    std::vector<std::size_t> after;  // indices of the nodes it follows
};

// What a graph and the executable graphs made from it share: the nodes, and the blocks that
// captured stream-ordered allocations made, released when the last of them goes.
struct graph_body {
    std::vector<graph_node> nodes;
    std::vector<void*> blocks;
    graph_body() = default;
    graph_body(const graph_body&) = delete;
    graph_body& operator=(const graph_body&) = delete;
    ~graph_body();
};

// One capture sequence: begun on its origin stream, joined by the streams that waited on an event
// recorded in it. Each member stream's frontier holds the nodes its next work follows.
struct capture_state {
    std::shared_ptr<graph_body> body = std::make_shared<graph_body>();
    cudaStreamCaptureMode mode = cudaStreamCaptureModeGlobal;
    std::thread::id thread;  // that began it
    hostgpu_stream* origin = nullptr;
    bool invalidated = false;
    std::map<hostgpu_stream*, std::vector<std::size_t>> frontiers;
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
    std::shared_ptr<hostgpu::detail::capture_state> capture;  // the capture it belongs to, if any
};

struct hostgpu_event {
    explicit hostgpu_event(bool timed) : timing(timed) {}

    const bool timing;
    hostgpu::detail::stream_point recorded;                     // of the last record; no stream before the first
    std::shared_ptr<hostgpu::detail::steady::time_point> time;  // written by the last record when it runs
    std::uint64_t records = 0;
    std::uint64_t not_ready_at = 0;  // `records` when a query last answered cudaErrorNotReady
    // Set when the last record was captured: the capture, and the nodes the record followed.
    std::shared_ptr<hostgpu::detail::capture_state> captured_in;
    std::vector<std::size_t> captured_after;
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
    std::vector<std::shared_ptr<capture_state>> captures;  // the captures begun and not ended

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

// ---- capture rules, for the calls of the other sources ----

// Appends work enqueued on a capturing stream to its capture as a node after the stream's
// frontier; cudaErrorStreamCaptureInvalidated once the capture is invalidated. Under the lock.
cudaError_t capture_work(hostgpu_stream& s, std::function<cudaError_t()> work);

// The refusal of work enqueued on, or a wait for, the legacy stream while a capture holds a
// blocking stream, which the legacy stream would have to wait for: cudaErrorStreamCaptureImplicit,
// the capture invalidated. Under the lock.
cudaError_t refuse_legacy_during_capture(const hostgpu_stream& s);

// The refusal of a call that may allocate, copy or wait synchronously, while a capture prohibits
// it on this thread (its capture mode and this thread's): cudaErrorStreamCaptureUnsupported, each
// prohibiting capture invalidated. Takes the lock.
cudaError_t refuse_unsafe_during_capture();

// The refusal of a wait for or a query of a capturing stream: cudaErrorStreamCaptureUnsupported,
// the capture invalidated. Under the lock.
cudaError_t refuse_capturing(hostgpu_stream& s);

// A record of `e` on a capturing stream: the event then stands for the stream's frontier in the
// capture, and once the capture ended for no work, as an event never recorded. Under the lock.
cudaError_t record_in_capture(hostgpu_event& e, hostgpu_stream& s);

// The capture's part of a wait of `s` on `e`: true, with the wait's result in `error`, when the
// event's last record was captured or `s` captures; false when neither is so. A stream that waits
// on a record of a capture joins it. Under the lock.
bool wait_in_capture(hostgpu_stream& s, const hostgpu_event& e, cudaError_t& error);

// True when the event's last record was made in a capture that has not ended. Under the lock.
bool captured_record(const hostgpu_event& e);

}  // namespace detail
}  // namespace hostgpu
