// hostgpu: the block pool behind launches, host worker threads that run a grid's blocks beside the
// launching thread, and the launch's checks.
#include "internal.hpp"

#include <algorithm>
#include <exception>
#include <utility>

thread_local uint3 threadIdx;
thread_local uint3 blockIdx;
thread_local uint3 blockDim;
thread_local uint3 gridDim;
thread_local unsigned hostgpu::detail::blocks_in_run = 1;
thread_local hostgpu::detail::grid_stride_plan* hostgpu::detail::plan_request = nullptr;
thread_local bool hostgpu::detail::running_kernel = false;

namespace hostgpu {
namespace detail {
namespace {

// Grids of at most this many threads, or grid-stride grids of at most this many loop steps
// (inits and finishes included), run on the launching thread: waking the pool costs more than
// running them.
constexpr std::uint64_t small_grid_threads = 4096;
constexpr std::uint64_t small_grid_steps = 65536;

// True when a grid-stride grid has at most small_grid_steps loop steps (inits and finishes
// included; they run once for every y and z of the blocks and the grid) and as many blocks.
bool has_few_steps(const grid_stride_plan& plan, dim3 grid, dim3 block) {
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
        // Counted accesses are grouped by the order in which each thread makes them: one thread.
        if (small || counting || total * block.x * block.y * block.z <= small_grid_threads || workers_.empty()) {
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
            blocks_in_run = !one_dimensional ? 1u : b == begin ? unsigned(end - begin) : 0u;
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

// Runs a checked grid now, on this thread and the pool.
cudaError_t run_grid(dim3 grid, dim3 block, void (*run_block)(const void*), const void* launch,
                     grid_stride_plan (*plan)(const void*)) {
    bool small = false;
    if (counting) begin_counted_grid();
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

unsigned pool_workers() { return block_pool::instance().workers(); }

cudaError_t enqueue_grid(cudaStream_t stream, dim3 grid, dim3 block, void (*run_block)(const void*),
                         std::shared_ptr<const void> launch, grid_stride_plan (*plan)(const void*)) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // The running grid holds the pool: a launch from one of its kernels could only wait for itself.
    if (running_kernel) {
        block_pool::instance().refuse_nested_launch();
        return cudaErrorNotSupported;
    }
    if (!valid_geometry(grid, block)) return fail(cudaErrorInvalidConfiguration);
    return result(submit(stream, [=] { return run_grid(grid, block, run_block, launch.get(), plan); }));
}
}  // namespace detail

unsigned worker_count() { return detail::pool_workers(); }

}  // namespace hostgpu
