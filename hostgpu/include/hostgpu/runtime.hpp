// hostgpu: a stand-in for the GPU runtime that runs kernels on host threads.
// It offers the runtime's own names and signatures for the operations the library uses, keeps a
// registry of live device blocks so that stray copies and frees are refused, and has hooks that
// let tests count live blocks, fail allocations and take the device away.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

enum cudaError_t : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
};

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

/// Plain index triple, the type of the built-in indices.
struct uint3 {
    unsigned int x, y, z;
};

/// Launch extents; unnamed components are 1.
struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

/// Built-in indices of the running kernel thread, set by the launch for each (block, thread).
/// A trivial type, so that kernels read them as plain thread-local loads (no wrapper call).
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local uint3 blockDim;
extern thread_local uint3 gridDim;

cudaError_t cudaMalloc(void** ptr, std::size_t size);
template <class T>
cudaError_t cudaMalloc(T** ptr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

namespace hostgpu {

// ---- test hooks ------------------------------------------------------------------------------

/// Number of device blocks currently allocated and not freed.
std::size_t live_blocks();
/// Total size in bytes of the live device blocks.
std::size_t live_bytes();
/// Make the k-th next allocation fail (k = 1: the very next one); k <= 0 cancels.
void fail_allocation(int k);
/// Pretend there is no GPU: every runtime call fails as on a machine without one, until cleared.
void set_device_absent(bool absent);
/// True when [ptr, ptr + size) lies inside one live device block.
bool is_device_range(const void* ptr, std::size_t size);
/// Number of pool workers that run blocks beside the launching thread.
unsigned worker_count();

// ---- kernel launch ---------------------------------------------------------------------------

namespace detail {
/// For the block now running: how many consecutive blocks of a 1-D grid, starting with this one,
/// the same host thread runs back to back (0 for a block that is not the first of such a run; 1
/// in grids of more dimensions). Kernels built to run a block's threads in lockstep can take the
/// whole run in one go.
extern thread_local unsigned blocks_in_run;

/// Runs `run_block(launch)` once per block, with blockIdx, blockDim and gridDim set, the blocks
/// spread over the pool; checks the geometry and the device first.
cudaError_t run_grid(dim3 grid, dim3 block, void (*run_block)(const void* launch), const void* launch);
}  // namespace detail

/// Launches `kernel` over grid x block threads and returns when every thread has run. Each
/// thread receives its own copy of the arguments, converted to the kernel's parameter types.
/// An impossible geometry runs nothing and sets the calling thread's last error.
template <class... P, class... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    struct launch_args {
        void (*kernel)(P...);
        std::tuple<std::decay_t<P>...> params;
    };
    const launch_args la{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
    auto run_block = [](const void* p) {
        const launch_args& l = *static_cast<const launch_args*>(p);
        const uint3 dim = blockDim;
        for (unsigned z = 0; z < dim.z; ++z)
            for (unsigned y = 0; y < dim.y; ++y)
                for (unsigned x = 0; x < dim.x; ++x) {
                    threadIdx = uint3{x, y, z};
                    std::apply(l.kernel, l.params);
                }
    };
    return detail::run_grid(grid, block, run_block, &la);
}

}  // namespace hostgpu
