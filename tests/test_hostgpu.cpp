// The host stand-in for the GPU runtime: launch geometry, device memory registry, per-thread
// errors and the test hooks.
#include <cstdint>
#include <hostgpu/runtime.hpp>

#include "qorcu_host_faults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Small kernels, which are ordinary functions, write what they observe into host memory or
// globals, and the tests launch them and compare those records with values computed from the grid
// and block sizes. Other tests call the cuda functions directly and check three things together:
// the returned code, the error kept for the calling thread, and the hostgpu counters and hooks.
// Reading the last error normally clears it, so the order of those reads matters. The
// device-absent switch and the armed failures outlast the call that sets them, so a test that
// needs the device again has to switch it back first.
struct seen_thread {
    int runs;
    uint3 thread, block, block_dim, grid_dim;
};

// Records, for each (block, thread) pair, how often it ran and the indices it saw.
void record_kf(seen_thread* seen) {
    // The product is the number of slots a block owns. With blocks of 4x3x2 that is 24 threads, so
    // thread 7 of block 5 lands in slot 5 * 24 + 7 = 127.
    const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
    // x varies fastest, then y, then z. In a 3x2x2 grid, block (1, 1, 1) becomes 1 + 3 * (1 + 2 *
    // 1) = 10. The checks in the tests flatten in the same order and must change with it.
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    // The cast comes before the multiplication, so the slot number is computed in size_t and not
    // in 32-bit unsigned. Distinct (block, thread) pairs get distinct slots, which is why
    // concurrent blocks need no lock here.
    seen_thread& s = seen[std::size_t(block) * threads + thread];
    ++s.runs;
    s.thread = threadIdx;
    s.block = blockIdx;
    s.block_dim = blockDim;
    s.grid_dim = gridDim;
}

// Leaves a mark that differs from the zero its callers start with, so a flag still at 0 proves
// that the kernel body never ran.
void nothing_kf(int* touched) { *touched = 1; }

bool same(dim3 a, dim3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Adds nothing to its base and only names the suite. The tests compare live block counts with
// blocks_before() and not with zero, so blocks that were already live do not upset them.
class HostGpu : public qorcu_test::fault_test {};

}  // namespace

TEST_F(HostGpu, EveryThreadOfAValidGeometryRunsExactlyOnce) {
    // Covers single threads, one-, two- and three-dimensional shapes, and the largest block sizes
    // accepted here: 1024 threads in a block and a z extent of 64. The next test shows that 1025
    // threads and a z of 65 are refused.
    const std::pair<dim3, dim3> geometries[] = {
        {dim3(1), dim3(1)},     {dim3(1), dim3(1024)},           {dim3(257), dim3(128)}, {dim3(3, 2, 2), dim3(4, 3, 2)},
        {dim3(1000), dim3(33)}, {dim3(2, 1, 1), dim3(1, 1, 64)},
    };
    for (const auto& [grid, block] : geometries) {
        const std::size_t blocks = std::size_t(grid.x) * grid.y * grid.z;
        const std::size_t threads = std::size_t(block.x) * block.y * block.z;
        // One slot per thread of the whole grid, zeroed, so a thread that was skipped shows as
        // runs == 0 and one that ran twice as 2.
        std::vector<seen_thread> seen(blocks * threads, seen_thread{});
        EXPECT_EQ(hostgpu::launch(record_kf, grid, block, seen.data()), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t t = 0; t < threads; ++t) {
                const seen_thread& s = seen[b * threads + t];
                // Stops the test at the first bad slot, because the indices checked below mean
                // nothing when the slot was never written.
                ASSERT_EQ(s.runs, 1) << "block " << b << " thread " << t;
                EXPECT_TRUE(same(s.block_dim, block));
                EXPECT_TRUE(same(s.grid_dim, grid));
                // Turns the recorded index back into the slot position; for a 4x3x2 block, thread
                // (3, 2, 1) gives 3 + 4 * (2 + 3 * 1) = 23. An index beyond the block would have
                // spilled into a neighbouring block's slots and would fail here.
                EXPECT_EQ(s.thread.x + block.x * (s.thread.y + block.y * s.thread.z), t);
                EXPECT_EQ(s.block.x + grid.x * (s.block.y + grid.y * s.block.z), b);
            }
    }
}

TEST_F(HostGpu, ImpossibleGeometryRunsNothingAndSetsTheLastError) {
    // Rows break one limit at a time: a zero extent in grid or block, too many threads, or an
    // extent that is too large. The 32x33 block has modest extents, but their product of 1056
    // exceeds 1024, so checking x, y and z separately is not enough.
    const std::pair<dim3, dim3> geometries[] = {
        {dim3(0), dim3(1)},        {dim3(1), dim3(0)},    {dim3(1), dim3(1025)},        {dim3(1), dim3(32, 33)},
        {dim3(1), dim3(1, 1, 65)}, {dim3(1, 0), dim3(1)}, {dim3(1, 1, 65536), dim3(1)}, {dim3(2147483648u), dim3(1)},
    };
    for (const auto& [grid, block] : geometries) {
        int touched = 0;
        EXPECT_EQ(hostgpu::launch(nothing_kf, grid, block, &touched), cudaErrorInvalidConfiguration);
        EXPECT_EQ(touched, 0);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
        // The read just before returned the error and cleared it, so this one must find success.
        // It also leaves the next row with a clean start.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

namespace {
// Blocks may run on several host threads at once, and std::set does not allow concurrent inserts,
// so thread_id_kf holds this lock around each one.
std::mutex ids_mutex;
// A set drops repeated ids, so its size is the number of distinct host threads that ran the
// kernel.
std::set<std::thread::id> ids;
void thread_id_kf() {
    std::lock_guard<std::mutex> lock(ids_mutex);
    ids.insert(std::this_thread::get_id());
}
}  // namespace

TEST_F(HostGpu, BlocksRunOnAPoolThatIsReused) {
    ids.clear();
    // Twenty launches share one set of ids. If each launch started threads of its own, the set
    // could grow past the bound below.
    for (int i = 0; i < 20; ++i) hostgpu::launch(thread_id_kf, dim3(64), dim3(4));
    EXPECT_GE(ids.size(), 1u);
    EXPECT_LE(ids.size(), hostgpu::worker_count() + 1);  // the workers and the launching thread
}

TEST_F(HostGpu, AKernelFaultsOnRangesOutsideTheLiveBlocksWhileADeviceIsPresent) {
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    char host[64] = {};
    // A kernel may touch a range only if all of it lies within a live block. From offset 10, 54
    // bytes end exactly at 64 and pass, while 55 bytes reach 65 and fault. A zero size touches
    // nothing, so even a host address passes.
    const struct {
        const char* what;
        const void* ptr;
        std::size_t size;
        bool faults;
    } cases[] = {
        {"the whole block", d, 64, false},
        {"inside the block", d + 10, 54, false},
        {"one byte past it", d + 10, 55, true},
        {"from its end", d + 64, 1, true},
        {"host memory", host, 1, true},
        {"an empty range anywhere", host, 0, false},
        {"null", nullptr, 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(hostgpu::faults_on(c.ptr, c.size), c.faults) << c.what;
    hostgpu::set_device_absent(true);
    EXPECT_FALSE(hostgpu::faults_on(host, 1)) << "without a device no kernel runs to fault";
    hostgpu::set_device_absent(false);
    cudaFree(d);
}

TEST_F(HostGpu, HostCodeFaultsOnRangesThatShareAByteWithALiveBlock) {
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    char host[64] = {};
    // Works on the integer value because some ranges start before the block, where pointer
    // arithmetic on d would be undefined. A negative k wraps in the unsigned addition and comes
    // out as the lower address.
    const auto at = [d](long long k) { return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(d) + k); };
    // Host code faults on any overlap, whereas the kernel check wants full containment. Starting
    // at -16, 16 bytes stop just short of byte 0 and 17 bytes include it. Eight bytes from offset
    // 60 overlap in bytes 60 to 63, which is enough.
    const struct {
        const char* what;
        const void* ptr;
        std::size_t size;
        bool faults;
    } cases[] = {
        {"the whole block", d, 64, true},
        {"its last byte", at(63), 1, true},
        {"a range ending exactly at its start", at(-16), 16, false},
        {"a range ending at its first byte", at(-16), 17, true},
        {"a range running on past its end", at(60), 8, true},
        {"from its end", at(64), 1, false},
        {"host memory", host, 64, false},
        {"an empty range inside it", at(8), 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(hostgpu::host_faults_on(c.ptr, c.size), c.faults) << c.what;
    hostgpu::set_device_absent(true);
    EXPECT_TRUE(hostgpu::host_faults_on(d, 1)) << "a live block stays device memory";
    hostgpu::set_device_absent(false);
    cudaFree(d);
    EXPECT_FALSE(hostgpu::host_faults_on(d, 1)) << "a freed block is no device memory";
}

TEST_F(HostGpu, CopiesAndFreesOfAddressesThatAreNoLiveBlockAreRefused) {
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 1);
    EXPECT_TRUE(hostgpu::is_device_range(d, 64));
    char host[128] = {1, 2, 3};
    char stranger[16] = {};

    struct copy_case {
        const char* what;
        void* dst;
        const void* src;
        std::size_t count;
        cudaMemcpyKind kind;
    };
    // Each row must be refused on its own, since the last error is read after every copy. In the
    // third row 32 + 33 = 65 bytes runs one past the 64-byte block, although its start is valid.
    const copy_case refused[] = {
        {"host address as device source", host, stranger, 8, cudaMemcpyDeviceToHost},
        {"host address as device destination", stranger, host, 8, cudaMemcpyHostToDevice},
        {"past the end of the block", host, d + 32, 33, cudaMemcpyDeviceToHost},
        {"starting past the block", d + 64, host, 1, cudaMemcpyHostToDevice},
        {"device address as host source", d, d, 8, cudaMemcpyHostToDevice},
        {"device address as host destination", d + 8, d, 8, cudaMemcpyDeviceToHost},
        {"null host side", nullptr, d, 8, cudaMemcpyDeviceToHost},
        {"null device side", host, nullptr, 8, cudaMemcpyDeviceToHost},
        {"host copy into a device block", d, host, 8, cudaMemcpyHostToHost},
        {"unknown kind", host, d, 8, static_cast<cudaMemcpyKind>(7)},
    };
    for (const copy_case& c : refused) {
        // Restores the pattern before each row, so that a refused copy which still wrote to
        // stranger would show in its first byte.
        std::memset(stranger, 0x5A, sizeof stranger);
        EXPECT_NE(cudaMemcpy(c.dst, c.src, c.count, c.kind), cudaSuccess) << c.what;
        // This read also clears the error, so the next row cannot pass on a leftover and the
        // successful copies further down can expect cudaSuccess.
        EXPECT_NE(cudaGetLastError(), cudaSuccess) << c.what;
        EXPECT_EQ(stranger[0], 0x5A) << c.what;
    }

    // Offsets inside the block are fine, in both directions and within the device.
    EXPECT_EQ(cudaMemcpy(d + 16, host, 48, cudaMemcpyHostToDevice), cudaSuccess);
    // Moves the first eight copied bytes from offset 16 to offset 0. The value 2 in host[1] thus
    // travels through d[17] and d[1] to back[1], which ties all three copies to one check.
    EXPECT_EQ(cudaMemcpy(d, d + 16, 8, cudaMemcpyDeviceToDevice), cudaSuccess);
    char back[8] = {};
    // cudaMemcpyDefault takes the direction from the addresses themselves, here from a device
    // block to host memory.
    EXPECT_EQ(cudaMemcpy(back, d, 8, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // Only the exact start of a live block can be freed. An address inside it is refused and the
    // block stays live, as the later successful free shows.
    EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(host), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidDevicePointer);  // already released
    EXPECT_EQ(cudaMemcpy(back, d, 8, cudaMemcpyDeviceToHost), cudaErrorInvalidDevicePointer);
}

TEST_F(HostGpu, LastErrorIsPerHostThreadAndResetByGetLastError) {
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x10)), cudaErrorInvalidDevicePointer);
    // Starts as an error, so the success expected below can only come from the read on the other
    // thread. The join ends that thread before the value is used.
    cudaError_t other = cudaErrorInvalidValue;
    std::thread([&] { other = cudaGetLastError(); }).join();
    EXPECT_EQ(other, cudaSuccess);
    // Peeking leaves the error in place, so the next read still finds it; that read clears it, and
    // the last one sees success.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostGpu, FaultInjectionAndLiveCounts) {
    const std::size_t bytes_before = hostgpu::live_bytes();
    // The count starts with the next allocation: the first succeeds, the second fails, and the
    // third succeeds because the failure fires once.
    hostgpu::fail_allocation(2);
    void *a = nullptr, *b = reinterpret_cast<void*>(1), *c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 100), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 100), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&c, 28), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 2);
    // 100 + 28 = 128: the refused allocation adds neither bytes nor a block.
    EXPECT_EQ(hostgpu::live_bytes(), bytes_before + 128);
    cudaFree(a);
    cudaFree(c);
    EXPECT_EQ(hostgpu::live_bytes(), bytes_before);

    // Starts non-null, so the null checked below shows that a zero-byte allocation writes the
    // pointer.
    void* empty = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&empty, 0), cudaSuccess);  // no block for zero bytes
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
}

TEST_F(HostGpu, AbsentDeviceFailsEveryCallAndTheErrorSticks) {
    void* d = nullptr;
    // Allocated while the device is still present, so the copy below has a real block as its
    // source and fails for the missing device alone. The free must wait until the device is back.
    ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
    hostgpu::set_device_absent(true);
    // -7 is a value no successful call would give, so finding it afterwards shows that the failed
    // query left its output alone.
    int host = 0, device = -7, count = -7;
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    EXPECT_EQ(cudaMemcpy(&host, d, 4, cudaMemcpyDeviceToHost), cudaErrorNoDevice);
    EXPECT_EQ(cudaFree(nullptr), cudaErrorNoDevice);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice);
    EXPECT_EQ(device, -7);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    int touched = 0;
    EXPECT_EQ(hostgpu::launch(nothing_kf, dim3(1), dim3(1), &touched), cudaErrorNoDevice);
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    // Unlike an ordinary error, this one survives being read while the device is absent.
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    EXPECT_STRNE(cudaGetErrorString(cudaErrorNoDevice), "");
    hostgpu::set_device_absent(false);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);  // the last failed call
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostGpu, OneDeviceWithIndexZero) {
    // Both start at values that differ from the expected results, so the checks prove that the
    // calls wrote them.
    int device = -1, count = 0;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
    // Drops the error left by the two refused calls above.
    cudaGetLastError();
}

TEST_F(HostGpu, MultiprocessorsAreTheHostThreadsThatRunBlocksAndEachKeeps2048Threads) {
    int multiprocessors = 0;
    EXPECT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    // The extra one is the launching thread, which runs blocks alongside the workers.
    EXPECT_EQ(multiprocessors, static_cast<int>(hostgpu::worker_count()) + 1);
    // The block count is 2048 divided by the block size, rounded down: 2048 / 384 gives 5. A
    // shared memory request gives 0 blocks but still succeeds, while a block size of 0 or 1025 is
    // an error and leaves the output at -7.
    const struct {
        int block_size;
        std::size_t shared;
        cudaError_t result;
        int blocks;
    } cases[] = {{1, 0, cudaSuccess, 2048},         {256, 0, cudaSuccess, 8},
                 {384, 0, cudaSuccess, 5},          {1024, 0, cudaSuccess, 2},
                 {256, 1, cudaSuccess, 0},  // no shared memory to give
                 {0, 0, cudaErrorInvalidValue, -7}, {1025, 0, cudaErrorInvalidValue, -7}};
    for (const auto& c : cases) {
        int blocks = -7;
        EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, nothing_kf, c.block_size, c.shared), c.result)
            << c.block_size;
        EXPECT_EQ(blocks, c.blocks) << c.block_size;
    }
    // Stays at -7 through all the failing calls that receive it, which the final check confirms.
    int value = -7;
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrMultiProcessorCount, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrMultiProcessorCount, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, nothing_kf, 256, 0), cudaErrorInvalidValue);
    hostgpu::set_device_absent(true);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrMultiProcessorCount, 0), cudaErrorNoDevice);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&value, nothing_kf, 256, 0), cudaErrorNoDevice);
    EXPECT_EQ(value, -7);
}

namespace {
void record_run_kf(unsigned* runs) {
    // Only the thread with x == 0 writes, so a block of two threads stores its value once. The
    // first block of a run sees the run's length, and the blocks after it see 0.
    if (threadIdx.x == 0) runs[blockIdx.x + gridDim.x * blockIdx.y] = hostgpu::detail::blocks_in_run;
}
}  // namespace

TEST_F(HostGpu, BlockRunsCoverA1DGridExactlyOnceInConsecutiveSpans) {
    for (unsigned blocks : {1u, 2u, 10u, 25u, 129u, 256u, 1000u}) {
        // 99 marks a block that did not run. Inside a run it fails the check for 0.
        std::vector<unsigned> runs(blocks, 99);
        hostgpu::launch(record_run_kf, dim3(blocks), dim3(2), runs.data());
        for (unsigned b = 0; b < blocks;) {
            ASSERT_GE(runs[b], 1u) << "block " << b << " of " << blocks << " is not led by a run";
            // Hops from leader to leader. If runs[0] is 4, blocks 1 to 3 must hold 0 and block 4
            // must lead the next run.
            const unsigned end = b + runs[b];
            // Also keeps the inner loop within the vector when a recorded length is wrong.
            ASSERT_LE(end, blocks);
            for (++b; b < end; ++b) ASSERT_EQ(runs[b], 0u) << "block " << b << " of " << blocks;
        }
    }
    std::vector<unsigned> runs(6, 99);
    hostgpu::launch(record_run_kf, dim3(3, 2), dim3(2), runs.data());
    EXPECT_EQ(runs, std::vector<unsigned>(6, 1u));  // no runs across rows of a 2-D grid
}

TEST_F(HostGpu, AFailingCopyTouchesNothingAndFiresOnce) {
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    const int one = 1;
    int back = 7;
    // A baseline, because the test checks how far the counter moves and not its absolute value.
    const unsigned long refused = hostgpu::refused_calls();
    // Arms the second copy from here on, so the upload passes and the download fails.
    hostgpu::fail_copy(2);
    EXPECT_TRUE(hostgpu::fault_armed());
    EXPECT_EQ(cudaMemcpy(d, &one, sizeof one, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(&back, d, sizeof back, cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
    EXPECT_EQ(back, 7) << "the failed copy wrote nothing";
    EXPECT_FALSE(hostgpu::fault_armed());
    EXPECT_EQ(hostgpu::refused_calls(), refused + 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(&back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess) << "only the armed copy fails";
    EXPECT_EQ(back, 1);
    // Arming and then passing 0 must leave nothing armed; otherwise a later copy would fail
    // unexpectedly.
    hostgpu::fail_copy(5);
    hostgpu::fail_copy(0);
    EXPECT_FALSE(hostgpu::fault_armed()) << "k <= 0 cancels";
    cudaFree(d);
}

namespace {
// Atomic because the kernel may store it from a pool thread, and both threads of the launching
// block store to it. The test resets it before each grid.
std::atomic<cudaError_t> nested_result{cudaSuccess};
void launches_a_kernel_kf(int* touched) {
    // Only the last block launches, so in the 64-block grid the refusal arises away from the first
    // block and must still reach the outer launch's result.
    if (blockIdx.x == gridDim.x - 1) nested_result = hostgpu::launch(nothing_kf, dim3(1), dim3(1), touched);
}
}  // namespace

TEST_F(HostGpu, AKernelThatLaunchesAKernelIsRefusedAndReportedToTheLaunchingThread) {
    for (const unsigned blocks : {1u, 64u}) {  // on the launching thread, and on the pool
        int touched = 0;
        nested_result = cudaSuccess;
        EXPECT_EQ(hostgpu::launch(launches_a_kernel_kf, dim3(blocks), dim3(2), &touched), cudaErrorNotSupported);
        EXPECT_EQ(nested_result, cudaErrorNotSupported) << "the inner launch returns the code";
        EXPECT_EQ(touched, 0) << "the inner kernel did not run";
        EXPECT_EQ(cudaGetLastError(), cudaErrorNotSupported);
        EXPECT_EQ(hostgpu::launch(nothing_kf, dim3(blocks), dim3(1), &touched), cudaSuccess)
            << "the pool still runs grids";
        EXPECT_EQ(touched, 1);
    }
}

namespace {
// A type of its own, so EXPECT_THROW cannot be satisfied by some other exception from the runtime.
struct kernel_error {};
// Comparing x alone picks out a single block only because these grids are one-dimensional.
void throws_in_block_kf(unsigned thrower) {
    if (blockIdx.x == thrower) throw kernel_error{};
}
}  // namespace

TEST_F(HostGpu, AKernelsExceptionReachesTheLaunchingThreadAfterEveryWorkerStopped) {
    // 1,024 threads run on the launching thread; 8,192 reach the pool (when it has workers).
    for (const unsigned blocks : {256u, 2048u}) {
        // First, middle and last block; for 256 blocks these are 0, 128 and 255.
        for (const unsigned thrower : {0u, blocks / 2, blocks - 1}) {  // the launching thread's span first
            EXPECT_THROW(hostgpu::launch(throws_in_block_kf, dim3(blocks), dim3(4), thrower), kernel_error)
                << blocks << " blocks, block " << thrower;
            // A complete grid of the same shape follows each throw. A worker lost to the
            // exception, or blocks left over from the failed grid, could show up as a count other
            // than 1.
            std::vector<seen_thread> seen(std::size_t(blocks) * 4, seen_thread{});
            ASSERT_EQ(hostgpu::launch(record_kf, dim3(blocks), dim3(4), seen.data()), cudaSuccess);
            for (const seen_thread& s : seen)
                ASSERT_EQ(s.runs, 1) << blocks << " blocks, after the block " << thrower << " threw";
        }
    }
    EXPECT_THROW(hostgpu::launch(throws_in_block_kf, dim3(1), dim3(1), 0u), kernel_error) << "a one-block grid";
    int touched = 0;
    EXPECT_EQ(hostgpu::launch(nothing_kf, dim3(1), dim3(1), &touched), cudaSuccess);
    EXPECT_EQ(touched, 1);
}

namespace {
// One thread per block does the counting, so a correct grid leaves exactly 1 in each entry. The
// pause then keeps the host thread busy in that block, which makes the grid slow.
void count_block_kf(std::atomic<int>* runs, int pause_us) {
    if (threadIdx.x != 0) return;
    ++runs[blockIdx.x];
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
}
}  // namespace

TEST_F(HostGpu, ConcurrentLaunchersEachRunEveryBlockOnceWhetherTheGridWakesThePoolOrNot) {
    // Slow grids wake the sleeping workers; the quick ones between them find some still awake,
    // which join at once, and grids from other host threads follow on the same workers.
    constexpr int launchers = 4, rounds = 6;
    constexpr unsigned blocks = 200;
    // Results go through a bool and are checked after the joins. Once it is false, the && chains
    // skip further launches, so the first failure is kept.
    const auto launcher = [](int pause_us, bool* ok) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::atomic<int>> runs(blocks);
            // Rounds 0, 2 and 4 use the launcher's pause, and rounds 1, 3 and 5 use none.
            const int pause = round % 2 == 0 ? pause_us : 0;
            *ok = *ok && hostgpu::launch(count_block_kf, dim3(blocks), dim3(32), runs.data(), pause) == cudaSuccess;
            for (const std::atomic<int>& r : runs) *ok = *ok && r == 1;
        }
        *ok = *ok && cudaGetLastError() == cudaSuccess;
    };
    // Each launcher writes only its own element, and the test reads them after the joins, so plain
    // bools are enough.
    bool ok[launchers] = {true, true, true, true};
    std::vector<std::thread> threads;
    // The pauses are 0, 20, 40 and 60 microseconds, so slow and quick grids from different host
    // threads overlap.
    for (int k = 0; k < launchers; ++k) threads.emplace_back(launcher, 20 * k, &ok[k]);
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < launchers; ++k) EXPECT_TRUE(ok[k]) << "launcher " << k << " lost or repeated a block";
}

namespace {
// Per index: how often it was stepped and the last thread that stepped it; per thread index t
// (threads that differ in y or z only share it): its steps and finishes, summed over them.
struct stride_log {
    int* steps;
    long long* owner;
    int* thread_steps;
    int* finishes;
};

// The per-thread state is simply t, handed from the first callable to the step and finish
// callables. A finish whose state does not match its own index adds 1000 instead of 1, which
// pushes the sum away from the expected count.
void stride_log_kf(long long n, stride_log log) {
    hostgpu::grid_stride(
        n, [](long long t) { return t; },
        [log](long long& t, long long i) {
            ++log.steps[i];
            log.owner[i] = t;
            ++log.thread_steps[t];
        },
        [log](long long& t, long long u) { log.finishes[u] += t == u ? 1 : 1000; });
}

// Uses the form of grid_stride that takes neither state nor finish, so that path is compared as
// well.
void stateless_kf(long long n, int* steps) {
    hostgpu::grid_stride(n, [steps](long long i) { ++steps[i]; });
}

// Owns the arrays that stride_log only points to, so it must outlive the launches that fill them.
struct stride_run {
    std::vector<int> steps;
    std::vector<long long> owner;
    std::vector<int> thread_steps, finishes, stateless_steps;
};

template <class Launch>
stride_run run_stride_kernels(dim3 grid, dim3 block, long long n, Launch launch) {
    // t spans the x direction only, so grid.x * block.x entries suffice even for grids with y and
    // z extents.
    const std::size_t threads = std::size_t(grid.x) * block.x;
    // The arrays indexed by element get one spare entry, so they are not empty when n is 0. An
    // owner of -1 means that no thread stepped the element.
    stride_run r{std::vector<int>(std::size_t(n) + 1), std::vector<long long>(std::size_t(n) + 1, -1),
                 std::vector<int>(threads), std::vector<int>(threads), std::vector<int>(std::size_t(n) + 1)};
    const stride_log log{r.steps.data(), r.owner.data(), r.thread_steps.data(), r.finishes.data()};
    EXPECT_EQ(launch(stride_log_kf, grid, block, n, log), cudaSuccess);
    EXPECT_EQ(launch(stateless_kf, grid, block, n, r.stateless_steps.data()), cudaSuccess);
    return r;
}
}  // namespace

TEST_F(HostGpu, TheGridStrideFormRunsWhatEveryThreadOfTheGridWould) {
    struct row {
        dim3 grid, block;
        long long n;
    };
    // The rows vary n against the number of distinct t. 256 * 512 = 131072 exceeds 1024, so most
    // threads have no element, while 300000 gives some threads several. 3 * 64 = 192 is one less
    // than 193, so one t has to step twice.
    const row table[] = {
        {dim3(1), dim3(1), 0},
        {dim3(256), dim3(512), 1024},  // many threads, few elements: on the launching thread
        {dim3(256), dim3(512), 300000},
        {dim3(3), dim3(64), 193},
        {dim3(2000), dim3(64), 70000},
        // y and z share t; grids this small run on one host thread, whose steps do not race
        {dim3(3, 2, 2), dim3(4, 3, 2), 50},
        {dim3(5, 3), dim3(32, 2), 100000},
    };
    // The reference: an ordinary launch that runs all threads of the grid. The callable below it
    // uses the grid-stride launch, and both go through the same kernels and arguments.
    const auto full = [](auto kernel, dim3 grid, dim3 block, auto... args) {
        return hostgpu::launch(kernel, grid, block, args...);
    };
    const auto form = [](auto kernel, dim3 grid, dim3 block, auto... args) {
        return hostgpu::launch_grid_stride(kernel, grid, block, args...);
    };
    for (const row& r : table) {
        const stride_run expected = run_stride_kernels(r.grid, r.block, r.n, full);
        const stride_run got = run_stride_kernels(r.grid, r.block, r.n, form);
        const std::string where = std::to_string(r.grid.x) + "x" + std::to_string(r.grid.y) + " blocks of " +
                                  std::to_string(r.block.x) + "x" + std::to_string(r.block.y) +
                                  ", n = " + std::to_string(r.n);
        EXPECT_EQ(got.steps, expected.steps) << where;
        EXPECT_EQ(got.owner, expected.owner) << where;
        EXPECT_EQ(got.thread_steps, expected.thread_steps) << where;
        EXPECT_EQ(got.finishes, expected.finishes) << where;
        EXPECT_EQ(got.stateless_steps, expected.stateless_steps) << where;
        // Threads that differ only in y or z repeat the same work. A 3x2x2 grid of 4x3x2 blocks
        // has 2 * 2 * 3 * 2 = 24 of them for each t.
        const int replicas = int(r.grid.y * r.grid.z * r.block.y * r.block.z);
        // Checks the reference itself, so the two forms cannot agree on a wrong answer. All
        // entries must match, including those of threads that had no element to step, as when n is
        // 0.
        EXPECT_EQ(expected.finishes, std::vector<int>(expected.finishes.size(), replicas)) << where;
        for (long long i = 0; i < r.n; ++i)
            ASSERT_EQ(expected.steps[std::size_t(i)], replicas) << where << ", i = " << i;
    }
}
