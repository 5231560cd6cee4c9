// hostgpu: device memory registry, per-thread error state and the block pool behind launches.
#include "hostgpu/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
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
// True on a host thread while it runs blocks of a grid.
thread_local bool running_kernel = false;
std::atomic<bool> device_absent{false};
std::atomic<int> allocation_countdown{0};
std::atomic<int> copy_countdown{0};
std::atomic<unsigned long> refusals{0};

cudaError_t fail(cudaError_t error) {
    last_error = error;
    ++refusals;
    return error;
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
    static void run_span(std::uint64_t begin, std::uint64_t end, dim3 grid, dim3 block,
                         void (*run_block)(const void*), const void* launch) {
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
    return grid.x >= 1 && grid.y >= 1 && grid.z >= 1 && grid.x <= 2147483647u && grid.y <= 65535u &&
           grid.z <= 65535u && block.x <= 1024u && block.y <= 1024u && block.z <= 64u && threads >= 1 &&
           threads <= 1024;
}

bool host_range_ok(const void* ptr, std::size_t count) {
    return ptr != nullptr && !registry().overlaps(ptr, count);
}

}  // namespace

cudaError_t cudaMalloc(void** ptr, std::size_t size) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ptr == nullptr) return fail(cudaErrorInvalidValue);
    if (fires(allocation_countdown)) return fail(cudaErrorMemoryAllocation);
    *ptr = nullptr;
    if (size == 0) return cudaSuccess;
    constexpr std::size_t alignment = 256;  // as device allocations are aligned
    if (size > SIZE_MAX - alignment) return fail(cudaErrorMemoryAllocation);
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr) return fail(cudaErrorMemoryAllocation);
    // A new block holds garbage, as on a GPU: a pattern that no code can take for zeros or for
    // valid pointers.
    std::memset(block, 0xA5, size);
    registry().add(block, size);
    *ptr = block;
    return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ptr == nullptr) return cudaSuccess;
    if (!registry().remove(ptr)) return fail(cudaErrorInvalidDevicePointer);
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fires(copy_countdown)) return fail(cudaErrorLaunchFailure);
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
    default: return fail(cudaErrorInvalidMemcpyDirection);
    }
    if (count == 0) return cudaSuccess;
    const auto side_ok = [count](const void* p, bool is_device) {
        return is_device ? registry().contains(p, count) : host_range_ok(p, count);
    };
    if (!side_ok(dst, dst_is_device) || !side_ok(src, src_is_device))
        return fail(dst_is_device || src_is_device ? cudaErrorInvalidDevicePointer : cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    // Launches run to completion before they return, so there is nothing to wait for.
    return device_absent ? fail(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetLastError() {
    // Without a device the error never clears, as with the real runtime.
    if (device_absent) return cudaErrorNoDevice;
    const cudaError_t error = last_error;
    last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() { return device_absent ? cudaErrorNoDevice : last_error; }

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
    case cudaErrorIllegalAddress: return "illegal memory access: the address is not live device memory";
    case cudaErrorLaunchFailure: return "the device faulted: the operation did not run";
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
bool is_device_range(const void* ptr, std::size_t size) { return registry().contains(ptr, size); }
bool faults_on(const void* ptr, std::size_t size) { return !device_absent && size > 0 && !registry().contains(ptr, size); }
unsigned worker_count() { return block_pool::instance().workers(); }

namespace detail {
cudaError_t max_active_blocks(int* blocks, bool has_kernel, int block_size, std::size_t dynamic_shared) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (blocks == nullptr || !has_kernel || block_size < 1 || block_size > 1024) return fail(cudaErrorInvalidValue);
    constexpr int resident_threads = 2048;
    *blocks = dynamic_shared > 0 ? 0 : resident_threads / block_size;
    return cudaSuccess;
}

cudaError_t run_grid(dim3 grid, dim3 block, void (*run_block)(const void*), const void* launch,
                     grid_stride_plan (*plan)(const void*)) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // The running grid holds the pool: a launch from one of its kernels could only wait for itself.
    if (running_kernel) {
        block_pool::instance().refuse_nested_launch();
        return cudaErrorNotSupported;
    }
    if (!valid_geometry(grid, block)) return fail(cudaErrorInvalidConfiguration);
    bool small = false;
    if (plan != nullptr) {
        blockIdx = uint3{0, 0, 0};
        blockDim = block;
        gridDim = grid;
        const grid_stride_plan p = plan(launch);
        small = p.n >= 0 && has_few_steps(p, grid, block);
    }
    if (!block_pool::instance().run(grid, block, run_block, launch, small)) return fail(cudaErrorNotSupported);
    return cudaSuccess;
}
}  // namespace detail

}  // namespace hostgpu
