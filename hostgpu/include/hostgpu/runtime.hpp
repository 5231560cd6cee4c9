/// \file
/// hostgpu: a stand-in for the GPU runtime that runs kernels on host threads.
/// It offers the runtime's own names and signatures for the operations the library uses, keeps a
/// registry of live device blocks so that stray copies and frees are refused, and has hooks that
/// let tests count live blocks, fail allocations or copies and take the device away. It owns the whole host
/// execution policy: how a launch spreads its blocks over host threads, and the lockstep engine
/// behind grid_stride.
#pragma once

#include <cstddef>

/// Result of a runtime call, under the runtime's names; cudaGetErrorString gives each a text.
enum cudaError_t : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotSupported = 801,
};

/// Direction of a cudaMemcpy; cudaMemcpyDefault infers it from which ranges are device memory.
enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

/// The device attributes that cudaDeviceGetAttribute reports.
enum cudaDeviceAttr : int {
    cudaDevAttrMultiProcessorCount = 16,
};

/// Plain index triple, the type of the built-in indices.
struct uint3 {
    /** @{ */
    /// The components.
    unsigned int x, y, z;
    /** @} */
};

/// Launch extents; unnamed components are 1.
struct dim3 {
    /** @{ */
    /// The extents.
    unsigned int x, y, z;
    /** @} */
    /** @{ */
    /// From up to three extents, or from the built-in indices' type.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    /** @} */
    /// The same three extents as a uint3.
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

/** @{ */
/// Built-in indices of the running kernel thread, set by the launch for each (block, thread).
/// A trivial type, so that kernels read them as plain thread-local loads (no wrapper call).
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local uint3 blockDim;
extern thread_local uint3 gridDim;
/** @} */

// The runtime calls. A call that fails returns the error code and records it as the calling host
// thread's last error; while the device is absent (set_device_absent) every call but
// cudaGetErrorString fails with cudaErrorNoDevice.

/** @{ */
/// Allocates a registered device block of `size` bytes, 256-byte aligned and filled with a garbage
/// pattern, and stores its address in *ptr (null for size 0). cudaErrorInvalidValue for a null
/// ptr, cudaErrorMemoryAllocation when no memory is left or an armed fail_allocation fires.
cudaError_t cudaMalloc(void** ptr, std::size_t size);
template <class T>
cudaError_t cudaMalloc(T** ptr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
/** @} */
/// Releases the live device block that starts at ptr; nothing for null. Any other address gives
/// cudaErrorInvalidDevicePointer and releases nothing.
cudaError_t cudaFree(void* ptr);
/// Copies `count` bytes in the direction `kind` (nothing for 0). Each device side must lie inside
/// one live device block and each host side be non-null and outside all of them, else the call
/// copies nothing and fails: cudaErrorInvalidDevicePointer when a side is device memory,
/// cudaErrorInvalidValue for a host-to-host copy, cudaErrorInvalidMemcpyDirection for an unknown
/// kind. An armed fail_copy makes it fail with cudaErrorLaunchFailure, also copying nothing.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
/// Waits for the device. Launches here have finished when they return, so it returns at once:
/// cudaSuccess, or cudaErrorNoDevice while the device is absent.
cudaError_t cudaDeviceSynchronize();
/// The calling thread's last error, which it resets to cudaSuccess.
cudaError_t cudaGetLastError();
/// The calling thread's last error, left as it is.
cudaError_t cudaPeekAtLastError();
/// A short text for an error code ("no error" for cudaSuccess); never null.
const char* cudaGetErrorString(cudaError_t error);
/// Stores the calling thread's current device (always 0) in *device.
cudaError_t cudaGetDevice(int* device);
/// Makes `device` current; only device 0 exists (cudaErrorInvalidDevice otherwise).
cudaError_t cudaSetDevice(int device);
/// Stores the number of devices, 1, in *count.
cudaError_t cudaGetDeviceCount(int* count);
/// Stores an attribute of `device` (only 0 exists) in *value. The stand-in's multiprocessors are
/// the host threads that run blocks: the pool's workers and the launching thread.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
/// Stores in *numBlocks how many blocks of `blockSize` threads of `kernel` a multiprocessor keeps
/// resident: as many as fit 2048 threads, a GPU's usual figure, for any kernel (the stand-in has no
/// registers to run out of). It has no shared memory, so no block fits with dynamic shared memory.
/// cudaErrorInvalidValue for a null numBlocks or kernel or a block size outside 1 .. 1024.
template <class... P>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, void (*kernel)(P...), int blockSize,
                                                          std::size_t dynamicSMemSize);

/// The stand-in's own calls: the test hooks, the launch and the grid-stride loop behind the
/// library's qorcu_launch and qorcu_grid_stride.
namespace hostgpu {

// ---- test hooks ------------------------------------------------------------------------------

/// Number of device blocks currently allocated and not freed.
std::size_t live_blocks();
/// Total size in bytes of the live device blocks.
std::size_t live_bytes();
/// Make the k-th next allocation fail (k = 1: the very next one); k <= 0 cancels.
void fail_allocation(int k);
/// Make the k-th next cudaMemcpy fail as after a device fault (cudaErrorLaunchFailure), touching
/// nothing (k = 1: the very next one); k <= 0 cancels.
void fail_copy(int k);
/// True while an allocation or a copy armed to fail has not been reached yet.
bool fault_armed();
/// Number of runtime calls that have returned an error since the program started.
unsigned long refused_calls();
/// Pretend there is no GPU: every runtime call fails as on a machine without one, until cleared.
void set_device_absent(bool absent);
/// True when [ptr, ptr + size) lies inside one live device block.
bool is_device_range(const void* ptr, std::size_t size);
/// True when a kernel that reads or writes [ptr, ptr + size) would fault on a GPU: a device is
/// present and the range, not empty, does not lie inside one live device block. Kernels here
/// would reach host memory instead, so a caller asks before it launches. Without a device no
/// kernel runs at all (the launch reports that), so nothing faults.
bool faults_on(const void* ptr, std::size_t size);
/// Number of pool workers that run blocks beside the launching thread.
unsigned worker_count();

// ---- kernel launch ---------------------------------------------------------------------------

/// Launches `kernel` over grid x block threads and returns when every thread has run. Each
/// thread receives its own copy of the arguments, converted to the kernel's parameter types.
/// An impossible geometry runs nothing and sets the calling thread's last error. A launch made
/// by a running kernel runs nothing and returns cudaErrorNotSupported, which the enclosing launch
/// then sets as its launching thread's last error. An exception thrown by a kernel stops the
/// grid (blocks not yet started do not run) and is rethrown to the launching thread once every
/// pool worker has finished its blocks.
template <class... P, class... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);

/// The same launch for a kernel whose body has no effect but one grid_stride call (it may compute
/// the call's arguments from its parameters): as that call returns at once in every thread but
/// those that run spans, only they run the kernel, and a grid with little work to do runs on the
/// launching thread. The kernel is also called once on the launching thread before the grid runs,
/// to learn n; its grid_stride call then runs nothing.
template <class... P, class... A>
cudaError_t launch_grid_stride(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);

/// The grid-stride loop of a 1-D launch, called by every thread of a running kernel: thread t of
/// T = blockDim.x * gridDim.x starts its state with init(t), calls step(state, i) for i = t,
/// t + T, t + 2T, ... below n in that order, and ends with finish(state, t) (t ignores threadIdx.y
/// and .z). The host thread that runs a span of consecutive blocks runs the whole span from its
/// first thread, the threads in lockstep: row by row, each row a contiguous run of indices, so
/// that the buffer is walked in address order (one thread after another, each would walk its own
/// column and miss the cache at nearly every element). At most 65536 thread states are live at a time.
template <class Init, class Step, class Finish>
void grid_stride(long long n, Init init, Step step, Finish finish);

/// The same loop for threads without state: step(i) for each of the thread's indices, in order.
template <class Step>
void grid_stride(long long n, Step step);

}  // namespace hostgpu

namespace hostgpu {
namespace detail {
cudaError_t max_active_blocks(int* blocks, bool has_kernel, int block_size, std::size_t dynamic_shared);
}  // namespace detail
}  // namespace hostgpu

template <class... P>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, void (*kernel)(P...), int blockSize,
                                                          std::size_t dynamicSMemSize) {
    return hostgpu::detail::max_active_blocks(numBlocks, kernel != nullptr, blockSize, dynamicSMemSize);
}

#define HOSTGPU_RUNTIME_INTERNAL 1
#include "hostgpu/detail/engine.hpp"
#undef HOSTGPU_RUNTIME_INTERNAL
