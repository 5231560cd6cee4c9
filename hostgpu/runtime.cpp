// hostgpu: device memory registry, per-thread error state, the streams and events that order
// device work, and the block pool behind launches.
#include "hostgpu/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

thread_local uint3 threadIdx;
thread_local uint3 blockIdx;
thread_local uint3 blockDim;
thread_local uint3 gridDim;
thread_local unsigned hostgpu::detail::blocks_in_run = 1;
thread_local hostgpu::detail::grid_stride_plan* hostgpu::detail::plan_request = nullptr;

namespace {

using byte_ptr = const unsigned char*;

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;
// True on a host thread while it runs blocks of a grid, or a host function of a stream.
thread_local bool running_kernel = false;
thread_local bool running_host_fn = false;
std::atomic<bool> device_absent{false};
std::atomic<bool> deferred{false};
std::atomic<int> allocation_countdown{0};
std::atomic<int> copy_countdown{0};
std::atomic<unsigned long> refusals{0};

cudaError_t fail(cudaError_t error) {
    last_error = error;
    ++refusals;
    return error;
}

// The absent device's error, counted as a refusal without becoming the thread's last error (which
// would outlast the device's return).
cudaError_t absent_device_error() {
    ++refusals;
    return cudaErrorNoDevice;
}

// True for the call that a countdown armed by a test hook reaches; it then rests at 0.
bool fires(std::atomic<int>& countdown) { return countdown > 0 && --countdown == 0; }

// Live device blocks, keyed by start address.
class block_registry {
public:
    void add(void* block, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_[static_cast<byte_ptr>(block)] = size;
        bytes_ += size;
    }
    bool remove(void* block) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = blocks_.find(static_cast<byte_ptr>(block));
        if (it == blocks_.end()) return false;
        bytes_ -= it->second;
        blocks_.erase(it);
        return true;
    }
    // True when [p, p + size) lies inside one live block.
    bool contains(const void* ptr, std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto p = reinterpret_cast<std::uintptr_t>(ptr);
        auto it = blocks_.upper_bound(static_cast<byte_ptr>(ptr));
        if (it == blocks_.begin()) return false;
        --it;
        const auto start = reinterpret_cast<std::uintptr_t>(it->first);
        return p >= start && p - start <= it->second && size <= it->second - (p - start);
    }
    // True when [p, p + size) shares a byte with some live block.
    bool overlaps(const void* ptr, std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto p = reinterpret_cast<std::uintptr_t>(ptr);
        auto it = blocks_.upper_bound(static_cast<byte_ptr>(ptr));
        if (it != blocks_.end() && reinterpret_cast<std::uintptr_t>(it->first) - p < size) return true;
        if (it == blocks_.begin()) return false;
        --it;
        const auto start = reinterpret_cast<std::uintptr_t>(it->first);
        return p - start < it->second;
    }
    bool starts_block(const void* ptr) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.count(static_cast<byte_ptr>(ptr)) != 0;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }
    std::size_t bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<byte_ptr, std::size_t> blocks_;
    std::size_t bytes_ = 0;
};

block_registry& registry() {
    static block_registry r;
    return r;
}

// Grids of at most this many threads, or grid-stride grids of at most this many loop steps
// (inits and finishes included), run on the launching thread: waking the pool costs more than
// running them.
constexpr std::uint64_t small_grid_threads = 4096;
constexpr std::uint64_t small_grid_steps = 65536;

// True when a grid-stride grid has at most small_grid_steps loop steps (inits and finishes
// included; they run once for every y and z of the blocks and the grid) and as many blocks.
bool has_few_steps(const hostgpu::detail::grid_stride_plan& plan, dim3 grid, dim3 block) {
    const std::uint64_t blocks = std::uint64_t(grid.x) * grid.y * grid.z;
    const std::uint64_t repeats = std::uint64_t(grid.y) * grid.z * block.y * block.z;
    const std::uint64_t ends = plan.per_thread_ends ? std::uint64_t(grid.x) * block.x : 0;
    const std::uint64_t steps = static_cast<std::uint64_t>(plan.n) + ends;
    return blocks <= small_grid_steps && steps <= small_grid_steps / repeats;
}

// Host worker threads, started on the first multi-block launch and reused. The launching thread
// works beside them; one grid runs at a time.
class block_pool {
public:
    static block_pool& instance() {
        static block_pool pool;
        return pool;
    }

    unsigned workers() const { return static_cast<unsigned>(workers_.size()); }

    /// Runs the grid; returns false when one of its kernels tried to launch a kernel. Rethrows the
    /// first exception a kernel threw, after every participant has stopped.
    bool run(dim3 grid, dim3 block, void (*run_block)(const void*), const void* launch, bool small) {
        const std::uint64_t total = std::uint64_t(grid.x) * grid.y * grid.z;
        std::lock_guard<std::mutex> one_grid(launch_mutex_);
        nested_launch_ = false;
        if (small || total * block.x * block.y * block.z <= small_grid_threads || workers_.empty()) {
            run_span(0, total, grid, block, run_block, launch);
            return !nested_launch_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            grid_ = grid;
            block_ = block;
            run_block_ = run_block;
            launch_ = launch;
            total_ = total;
            // One run of consecutive blocks per participant, so that lockstep kernels see long rows.
            span_ = (total + workers_.size()) / (workers_.size() + 1);
            next_block_.store(0);
            busy_ = static_cast<unsigned>(workers_.size());
            failure_ = nullptr;
            ++generation_;
        }
        start_.notify_all();
        take_blocks();
        std::unique_lock<std::mutex> lock(mutex_);
        // The workers read `launch`, which lives in the caller's frame: wait for them, also when
        // this thread's blocks threw.
        done_.wait(lock, [this] { return busy_ == 0; });
        if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
        return !nested_launch_;
    }

    /// Called by a kernel's launch: it runs nothing, and the grid running now reports it.
    void refuse_nested_launch() { nested_launch_ = true; }

private:
    block_pool() {
        const unsigned hw = std::thread::hardware_concurrency();
        const unsigned n = hw > 1 ? hw - 1 : 0;
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    }
    ~block_pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (auto& t : workers_) t.join();
    }

    // Marks the calling thread as running a kernel for the lifetime of the scope.
    class kernel_scope {
    public:
        kernel_scope() { running_kernel = true; }
        ~kernel_scope() { running_kernel = false; }
        kernel_scope(const kernel_scope&) = delete;
        kernel_scope& operator=(const kernel_scope&) = delete;
    };

    // Runs blocks [begin, end) back to back, telling each how many of them it leads (1-D grids).
    static void run_span(std::uint64_t begin, std::uint64_t end, dim3 grid, dim3 block, void (*run_block)(const void*),
                         const void* launch) {
        const kernel_scope in_kernel;
        const bool one_dimensional = grid.y == 1 && grid.z == 1;
        blockDim = block;
        gridDim = grid;
        for (std::uint64_t b = begin; b < end; ++b) {
            blockIdx = uint3{unsigned(b % grid.x), unsigned(b / grid.x % grid.y),
                             unsigned(b / (std::uint64_t(grid.x) * grid.y))};
            hostgpu::detail::blocks_in_run = !one_dimensional ? 1u : b == begin ? unsigned(end - begin) : 0u;
            run_block(launch);
        }
    }

    // Runs spans until none is left. A kernel's exception is kept for the launching thread and
    // leaves the remaining spans unrun.
    void take_blocks() {
        try {
            for (std::uint64_t b = next_block_.fetch_add(span_); b < total_; b = next_block_.fetch_add(span_))
                run_span(b, std::min(total_, b + span_), grid_, block_, run_block_, launch_);
        } catch (...) {
            next_block_.store(total_);
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_ == nullptr) failure_ = std::current_exception();
        }
    }

    void work() {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            lock.unlock();
            take_blocks();
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex launch_mutex_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    bool stopping_ = false;
    unsigned generation_ = 0;
    unsigned busy_ = 0;
    // The grid being run; written under mutex_ before the workers are woken.
    dim3 grid_, block_;
    void (*run_block_)(const void*) = nullptr;
    const void* launch_ = nullptr;
    std::uint64_t total_ = 0;
    std::uint64_t span_ = 1;
    std::atomic<std::uint64_t> next_block_{0};
    std::exception_ptr failure_;  // the first exception a kernel of the grid threw
    std::atomic<bool> nested_launch_{false};
};

bool valid_geometry(dim3 grid, dim3 block) {
    const std::uint64_t threads = std::uint64_t(block.x) * block.y * block.z;
    return grid.x >= 1 && grid.y >= 1 && grid.z >= 1 && grid.x <= 2147483647u && grid.y <= 65535u && grid.z <= 65535u &&
           block.x <= 1024u && block.y <= 1024u && block.z <= 64u && threads >= 1 && threads <= 1024;
}

bool host_range_ok(const void* ptr, std::size_t count) { return ptr != nullptr && !registry().overlaps(ptr, count); }

// The failure of a call, or of work when the host waits for it: recorded unless cudaSuccess.
cudaError_t result(cudaError_t error) { return error == cudaSuccess ? error : fail(error); }

// True while this host thread runs work of a stream, where runtime calls are not permitted (the
// thread may hold the device's turn, which such a call would wait for).
bool inside_device_work() { return running_kernel || running_host_fn; }

// The refusal of a call that may wait for device work: none without a device,
// and none from inside device work (a kernel or host function), which could only wait for itself.
cudaError_t refuse_waiting_call() {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (inside_device_work()) return fail(cudaErrorNotPermitted);
    return cudaSuccess;
}

// Checks a copy and resolves cudaMemcpyDefault; returns the error that refuses it.
cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind& kind) {
    if (kind == cudaMemcpyDefault) {
        const bool dst_dev = registry().contains(dst, count), src_dev = registry().contains(src, count);
        kind = dst_dev ? (src_dev ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
                       : (src_dev ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost);
    }
    bool dst_is_device = false, src_is_device = false;
    switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dst_is_device = true; break;
    case cudaMemcpyDeviceToHost: src_is_device = true; break;
    case cudaMemcpyDeviceToDevice: dst_is_device = src_is_device = true; break;
    default: return cudaErrorInvalidMemcpyDirection;
    }
    if (count == 0) return cudaSuccess;
    const auto side_ok = [count](const void* p, bool is_device) {
        return is_device ? registry().contains(p, count) : host_range_ok(p, count);
    };
    if (!side_ok(dst, dst_is_device) || !side_ok(src, src_is_device))
        return dst_is_device || src_is_device ? cudaErrorInvalidDevicePointer : cudaErrorInvalidValue;
    return cudaSuccess;
}

}  // namespace

// ---- streams and events ----------------------------------------------------------------------
// Every stream keeps its enqueued operations in order; an operation names the points of other
// streams it must follow (event waits, the legacy stream's ordering). A point always lies in work
// enqueued before the operation that names it, so the points never form a cycle. One host thread
// at a time holds the device's turn and runs operations, the device mutex released while one runs.

namespace {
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
}  // namespace

struct hostgpu_stream {
    explicit hostgpu_stream(bool blocks) : blocking(blocks) {}
    bool idle() const { return completed == enqueued; }

    const bool blocking;          // ordered with the legacy default stream
    std::deque<operation> queue;  // the operations enqueued and not yet run: completed + 1 onwards
    std::uint64_t enqueued = 0, completed = 0;
    cudaError_t pending_error = cudaSuccess;  // the first error of work that ran, until a wait reports it
    std::uint64_t not_ready_at = 0;           // `enqueued` when a query last answered cudaErrorNotReady
};

struct hostgpu_event {
    explicit hostgpu_event(bool timed) : timing(timed) {}

    const bool timing;
    stream_point recorded;                     // of the last record; no stream before the first
    std::shared_ptr<steady::time_point> time;  // written by the last record when it runs
    std::uint64_t records = 0;
    std::uint64_t not_ready_at = 0;  // `records` when a query last answered cudaErrorNotReady
};

namespace {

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

device_state& device() {
    static device_state d;
    return d;
}

using device_lock = std::unique_lock<std::mutex>;

// The device's turn, held for the lifetime of the scope; waits for it under `lock`.
class device_turn {
public:
    explicit device_turn(device_lock& lock) {
        device().turn_free.wait(lock, [] { return !device().turn_taken; });
        device().turn_taken = true;
    }
    ~device_turn() {  // with the lock held again, also when work threw
        device().turn_taken = false;
        device().turn_free.notify_one();
    }
    device_turn(const device_turn&) = delete;
    device_turn& operator=(const device_turn&) = delete;
};

// Releases the lock for the lifetime of the scope.
class unlocked_scope {
public:
    explicit unlocked_scope(device_lock& lock) : lock_(lock) { lock_.unlock(); }
    ~unlocked_scope() { lock_.lock(); }
    unlocked_scope(const unlocked_scope&) = delete;
    unlocked_scope& operator=(const unlocked_scope&) = delete;

private:
    device_lock& lock_;
};

// Counts the stream's front operation as run when the scope ends, also when its work threw.
struct count_completion {
    hostgpu_stream& stream;
    ~count_completion() { ++stream.completed; }
};

void complete(device_lock& lock, hostgpu_stream& s, std::uint64_t seq);

// Runs the stream's next operation, after the points it follows, and returns its work's result.
// The caller holds the turn.
cudaError_t run_front(device_lock& lock, hostgpu_stream& s) {
    // By index: the queue may grow while the lock is released, which leaves its front in place.
    for (std::size_t i = 0; i < s.queue.front().after.size(); ++i) {
        const stream_point p = s.queue.front().after[i];
        complete(lock, *p.stream, p.seq);
    }
    std::function<cudaError_t()> work = std::move(s.queue.front().work);
    s.queue.pop_front();
    const count_completion counted{s};
    const unlocked_scope unlocked(lock);
    // Declared after the unlock, so that what the work holds is released before the lock is taken.
    const std::function<cudaError_t()> running = std::move(work);
    return running();
}

// Runs the stream's operations up to its seq-th, keeping the first error for the stream's next
// wait. The caller holds the turn.
void complete(device_lock& lock, hostgpu_stream& s, std::uint64_t seq) {
    while (s.completed < seq) {
        const cudaError_t error = run_front(lock, s);
        if (error != cudaSuccess && s.pending_error == cudaSuccess) s.pending_error = error;
    }
}

// Waits for a stream's work up to its seq-th operation: returns the stream's pending error,
// clearing it. The caller holds the lock, not the turn.
cudaError_t wait_for(device_lock& lock, const stream_point& p) {
    const device_turn turn(lock);
    complete(lock, *p.stream, p.seq);
    return std::exchange(p.stream->pending_error, cudaSuccess);
}

// Completes the work enqueued so far on every stream.
void complete_all(device_lock& lock) {
    bool pending = false;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) { pending = pending || !s->idle(); });
    if (!pending) return;
    const device_turn turn(lock);
    std::vector<stream_point> points;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) { points.push_back({s, s->enqueued}); });
    for (const stream_point& p : points) complete(lock, *p.stream, p.seq);
}

// Enqueues work on the stream a handle names, after `after` and the legacy stream's ordering.
// It runs at once when the call blocks or streams are not deferred: the result is then the work's
// own, or for a blocking call without one the stream's pending error. `at`, when non-null, gets
// the point after the work.
cudaError_t submit(cudaStream_t handle, std::function<cudaError_t()> work, std::vector<stream_point> after = {},
                   bool blocking_call = false, stream_point* at = nullptr) {
    if (inside_device_work()) return cudaErrorNotPermitted;
    device_state& d = device();
    device_lock lock(d.mutex);
    const bool run_now = blocking_call || !deferred;
    std::optional<device_turn> turn;
    if (run_now) turn.emplace(lock);
    const std::shared_ptr<hostgpu_stream> s = d.find(handle);
    if (s == nullptr) return cudaErrorInvalidResourceHandle;
    d.order_with_legacy(*s, after);
    s->queue.push_back(operation{std::move(work), std::move(after)});
    const std::uint64_t seq = ++s->enqueued;
    if (at != nullptr) *at = stream_point{s, seq};
    if (!run_now) return cudaSuccess;
    complete(lock, *s, seq - 1);
    const cudaError_t own = run_front(lock, *s);
    return own != cudaSuccess || !blocking_call ? own : std::exchange(s->pending_error, cudaSuccess);
}

// Marks the calling thread as running a host function for the lifetime of the scope.
class host_fn_scope {
public:
    host_fn_scope() { running_host_fn = true; }
    ~host_fn_scope() { running_host_fn = false; }
    host_fn_scope(const host_fn_scope&) = delete;
    host_fn_scope& operator=(const host_fn_scope&) = delete;
};

// A new registered block of `size` bytes, filled with the garbage pattern.
cudaError_t allocate(void** ptr, std::size_t size) {
    if (ptr == nullptr) return cudaErrorInvalidValue;
    if (fires(allocation_countdown)) return cudaErrorMemoryAllocation;
    *ptr = nullptr;
    if (size == 0) return cudaSuccess;
    constexpr std::size_t alignment = 256;  // as device allocations are aligned
    if (size > SIZE_MAX - alignment) return cudaErrorMemoryAllocation;
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr) return cudaErrorMemoryAllocation;
    // A new block holds garbage, as on a GPU: a pattern that no code can take for zeros or for
    // valid pointers.
    std::memset(block, 0xA5, size);
    registry().add(block, size);
    *ptr = block;
    return cudaSuccess;
}

// A checked copy on a stream; `blocking` waits for it. A fired fault fails it, copying nothing,
// when it runs; so does a device side that is no longer live by then.
cudaError_t copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream,
                 bool blocking) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fires(copy_countdown))
        return result(submit(
            stream, [] { return cudaErrorLaunchFailure; }, {}, blocking));
    if (const cudaError_t refused = check_copy(dst, src, count, kind)) return fail(refused);
    if (count == 0) return cudaSuccess;
    const auto work = [=] {
        cudaMemcpyKind resolved = kind;
        if (check_copy(dst, src, count, resolved) != cudaSuccess) return cudaErrorIllegalAddress;
        std::memmove(dst, src, count);
        return cudaSuccess;
    };
    return result(submit(stream, work, {}, blocking));
}

}  // namespace

cudaError_t cudaMalloc(void** ptr, std::size_t size) {
    if (device_absent) return fail(cudaErrorNoDevice);
    return result(allocate(ptr, size));
}

cudaError_t cudaFree(void* ptr) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ptr == nullptr) return cudaSuccess;
    if (inside_device_work()) return fail(cudaErrorNotPermitted);
    {
        device_lock lock(device().mutex);
        complete_all(lock);
    }
    if (!registry().remove(ptr)) return fail(cudaErrorInvalidDevicePointer);
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    return copy(dst, src, count, kind, cudaStreamLegacy, true);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    return copy(dst, src, count, kind, stream, false);
}

cudaError_t cudaMemsetAsync(void* ptr, int value, std::size_t count, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fires(copy_countdown)) return result(submit(stream, [] { return cudaErrorLaunchFailure; }));
    if (count == 0) return cudaSuccess;
    if (!registry().contains(ptr, count)) return fail(cudaErrorInvalidDevicePointer);
    return result(submit(stream, [=] {
        if (!registry().contains(ptr, count)) return cudaErrorIllegalAddress;
        std::memset(ptr, value, count);
        return cudaSuccess;
    }));
}

cudaError_t cudaMemset(void* ptr, int value, std::size_t count) {
    return cudaMemsetAsync(ptr, value, count, cudaStreamLegacy);
}

cudaError_t cudaMallocAsync(void** ptr, std::size_t size, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    {
        device_lock lock(device().mutex);
        if (device().find(stream) == nullptr) return fail(cudaErrorInvalidResourceHandle);
    }
    return result(allocate(ptr, size));
}

cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ptr != nullptr && !registry().starts_block(ptr)) return fail(cudaErrorInvalidDevicePointer);
    return result(submit(stream, [ptr] {
        if (ptr == nullptr) return cudaSuccess;
        if (!registry().remove(ptr)) return cudaErrorInvalidDevicePointer;
        std::free(ptr);
        return cudaSuccess;
    }));
}

cudaError_t cudaDeviceSynchronize() {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    complete_all(lock);
    cudaError_t first = cudaSuccess;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) {
        const cudaError_t error = std::exchange(s->pending_error, cudaSuccess);
        if (first == cudaSuccess) first = error;
    });
    lock.unlock();
    return result(first);
}

namespace {
cudaError_t create_stream(cudaStream_t* stream, bool blocking) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (stream == nullptr) return fail(cudaErrorInvalidValue);
    auto s = std::make_shared<hostgpu_stream>(blocking);
    device_lock lock(device().mutex);
    *stream = s.get();
    device().streams.emplace(s.get(), std::move(s));
    return cudaSuccess;
}

cudaError_t create_event(cudaEvent_t* event, bool timing) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (event == nullptr) return fail(cudaErrorInvalidValue);
    auto e = std::make_shared<hostgpu_event>(timing);
    device_lock lock(device().mutex);
    *event = e.get();
    device().events.emplace(e.get(), std::move(e));
    return cudaSuccess;
}

// The answer of a query: cudaErrorNotReady, not recorded, while `ready` is false and this query is
// not the second about the same work (whose `answered` mark it then sets); else the wait's.
cudaError_t answer_query(device_lock& lock, bool ready, std::uint64_t work_mark, std::uint64_t& answered,
                         const stream_point& wait) {
    if (!ready && answered != work_mark) {
        answered = work_mark;
        return cudaErrorNotReady;
    }
    return result(wait_for(lock, wait));
}
}  // namespace

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return create_stream(stream, true); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    if (!device_absent && (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    return create_stream(stream, (flags & cudaStreamNonBlocking) == 0);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const auto it = device().streams.find(stream);
    if (it == device().streams.end()) return fail(cudaErrorInvalidResourceHandle);
    const std::shared_ptr<hostgpu_stream> s = it->second;
    const cudaError_t error = wait_for(lock, stream_point{s, s->enqueued});
    device().streams.erase(s.get());
    return result(error);
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    return result(wait_for(lock, stream_point{s, s->enqueued}));
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    return answer_query(lock, s->idle(), s->enqueued, s->not_ready_at, stream_point{s, s->enqueued});
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (flags != cudaEventWaitDefault) return fail(cudaErrorInvalidValue);
    std::vector<stream_point> after;
    {
        device_lock lock(device().mutex);
        const std::shared_ptr<hostgpu_event> e = device().find(event);
        if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
        if (e->recorded.stream != nullptr) after.push_back(e->recorded);
    }
    return result(submit(
        stream, [] { return cudaSuccess; }, std::move(after)));
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* user_data) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fn == nullptr) return fail(cudaErrorInvalidValue);
    return result(submit(stream, [fn, user_data] {
        const host_fn_scope in_host_fn;
        fn(user_data);
        return cudaSuccess;
    }));
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return create_event(event, true); }

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (!device_absent && (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0)
        return fail(cudaErrorInvalidValue);
    return create_event(event, (flags & cudaEventDisableTiming) == 0);
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (device_absent) return fail(cudaErrorNoDevice);
    device_lock lock(device().mutex);
    if (device().events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    std::shared_ptr<hostgpu_event> e;
    {
        device_lock lock(device().mutex);
        e = device().find(event);
        if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    }
    auto time = std::make_shared<steady::time_point>();
    stream_point at;
    const cudaError_t error = submit(
        stream,
        [time] {
            *time = steady::now();
            return cudaSuccess;
        },
        {}, false, &at);
    if (at.stream != nullptr) {
        device_lock lock(device().mutex);
        e->recorded = at;
        e->time = std::move(time);
        ++e->records;
    }
    return result(error);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> e = device().find(event);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (e->recorded.stream == nullptr) return cudaSuccess;
    return result(wait_for(lock, e->recorded));
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> e = device().find(event);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (e->recorded.stream == nullptr) return cudaSuccess;
    const stream_point p = e->recorded;
    return answer_query(lock, p.stream->completed >= p.seq, e->records, e->not_ready_at, p);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> a = device().find(start), b = device().find(end);
    const auto timed = [](const std::shared_ptr<hostgpu_event>& e) {
        return e != nullptr && e->timing && e->recorded.stream != nullptr;
    };
    if (!timed(a) || !timed(b)) return fail(cudaErrorInvalidResourceHandle);
    const auto ran = [](const stream_point& p) { return p.stream->completed >= p.seq; };
    if (!ran(a->recorded) || !ran(b->recorded)) return cudaErrorNotReady;
    *ms = std::chrono::duration<float, std::milli>(*b->time - *a->time).count();
    return cudaSuccess;
}

// Without a device the error never clears, as with the real runtime; the two calls that read it
// then fail like every other (counted as refused), so that a caller that only looked at the last
// error is seen to have met the absent device.
cudaError_t cudaGetLastError() {
    if (device_absent) return absent_device_error();
    const cudaError_t error = last_error;
    last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() { return device_absent ? absent_device_error() : last_error; }

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of device memory";
    case cudaErrorInvalidConfiguration: return "invalid launch geometry";
    case cudaErrorInvalidDevicePointer: return "not a live device address range";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy kind";
    case cudaErrorNoDevice: return "no GPU device is present";
    case cudaErrorInvalidDevice: return "invalid device index";
    case cudaErrorInvalidResourceHandle: return "not a live stream or event";
    case cudaErrorNotReady: return "the work waited for has not finished yet";
    case cudaErrorIllegalAddress: return "illegal memory access: the address is not live device memory";
    case cudaErrorLaunchFailure: return "the device faulted: the operation did not run";
    case cudaErrorNotPermitted: return "device work cannot call the runtime";
    case cudaErrorNotSupported: return "a kernel cannot launch kernels here";
    }
    return "unknown error code";
}

cudaError_t cudaGetDevice(int* device) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (device != 0) return fail(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (device != 0) return fail(cudaErrorInvalidDevice);
    if (value == nullptr || attr != cudaDevAttrMultiProcessorCount) return fail(cudaErrorInvalidValue);
    *value = static_cast<int>(block_pool::instance().workers()) + 1;
    return cudaSuccess;
}

namespace hostgpu {

std::size_t live_blocks() { return registry().count(); }
std::size_t live_bytes() { return registry().bytes(); }
void fail_allocation(int k) { allocation_countdown = k > 0 ? k : 0; }
void fail_copy(int k) { copy_countdown = k > 0 ? k : 0; }
bool fault_armed() { return allocation_countdown > 0 || copy_countdown > 0; }
unsigned long refused_calls() { return refusals; }
void set_device_absent(bool absent) { device_absent = absent; }
void defer_streams(bool on) { deferred = on; }
bool streams_deferred() { return deferred; }
std::size_t pending_operations() {
    device_lock lock(device().mutex);
    std::size_t pending = 0;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) { pending += s->enqueued - s->completed; });
    return pending;
}
bool is_device_range(const void* ptr, std::size_t size) { return registry().contains(ptr, size); }
bool faults_on(const void* ptr, std::size_t size) {
    return !device_absent && size > 0 && !registry().contains(ptr, size);
}
bool host_faults_on(const void* ptr, std::size_t size) { return size > 0 && registry().overlaps(ptr, size); }
unsigned worker_count() { return block_pool::instance().workers(); }

namespace detail {
cudaError_t max_active_blocks(int* blocks, bool has_kernel, int block_size, std::size_t dynamic_shared) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (blocks == nullptr || !has_kernel || block_size < 1 || block_size > 1024) return fail(cudaErrorInvalidValue);
    constexpr int resident_threads = 2048;
    *blocks = dynamic_shared > 0 ? 0 : resident_threads / block_size;
    return cudaSuccess;
}

namespace {
// Runs a checked grid now, on this thread and the pool.
cudaError_t run_grid(dim3 grid, dim3 block, void (*run_block)(const void*), const void* launch,
                     grid_stride_plan (*plan)(const void*)) {
    bool small = false;
    if (plan != nullptr) {
        blockIdx = uint3{0, 0, 0};
        blockDim = block;
        gridDim = grid;
        const grid_stride_plan p = plan(launch);
        small = p.n >= 0 && has_few_steps(p, grid, block);
    }
    return block_pool::instance().run(grid, block, run_block, launch, small) ? cudaSuccess : cudaErrorNotSupported;
}
}  // namespace

cudaError_t enqueue_grid(cudaStream_t stream, dim3 grid, dim3 block, void (*run_block)(const void*),
                         std::shared_ptr<const void> launch, grid_stride_plan (*plan)(const void*)) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // The running grid holds the pool: a launch from one of its kernels could only wait for itself.
    if (running_kernel) {
        block_pool::instance().refuse_nested_launch();
        return cudaErrorNotSupported;
    }
    if (!valid_geometry(grid, block)) return fail(cudaErrorInvalidConfiguration);
    return result(submit(
        stream, [=, launch = std::move(launch)] { return run_grid(grid, block, run_block, launch.get(), plan); }));
}
}  // namespace detail

}  // namespace hostgpu
