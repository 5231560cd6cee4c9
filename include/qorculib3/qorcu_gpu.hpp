/// \file
/// The one place that knows which GPU runtime the library is built against: the real CUDA
/// runtime (cuda backend) or hostgpu, the stand-in that runs kernels on host threads (host
/// backend). Library code uses only the qualifiers, launch forms and helpers defined here.
///
/// Qualifiers: QORCU_HD marks what runs on the host and in kernels, QORCU_DEVICE what runs in
/// kernels only, QORCU_KERNEL a kernel. A function without a qualifier runs on the host only (the
/// compiler's default), and its comment says "host only"; QORCU_HOST (__host__) is for users' code
/// that wants to say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

/// \def QORCU_HD
/// Marks a function for the host and for kernels (__host__ __device__ under nvcc).
/// \def QORCU_HOST
/// Marks a function for the host only (__host__ under nvcc), the default without a qualifier.
/// \def QORCU_DEVICE
/// Marks a function for kernels only (__device__ under nvcc).
/// \def QORCU_KERNEL
/// Marks a kernel (__global__ under nvcc), to be launched with qorcu_launch (or
/// qorcu_launch_grid_stride).
#if defined(QORCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#define QORCU_HD __host__ __device__
#define QORCU_HOST __host__
#define QORCU_DEVICE __device__
#define QORCU_KERNEL __global__
#else
#if defined(__CUDACC__)
#error \
    "qorculib3 is built for the host backend, where .cu files are compiled as C++: add them with qorculib3_cuda_sources(<target> <file>.cu), or build qorculib3 with -DQORCU_GPU=cuda to compile them with nvcc"
#endif
#include <hostgpu/runtime.hpp>
#define QORCU_HD
#define QORCU_HOST
#define QORCU_DEVICE
#define QORCU_KERNEL
#endif

/// \def QORCU_ALWAYS_INLINE
/// An inline function that the compiler must inline (host code): the launch forms, so that a
/// kernel named at the call is launched directly rather than through a pointer.
#define QORCU_ALWAYS_INLINE __attribute__((always_inline)) inline

/// 1 while compiling device code (the GPU pass of nvcc), 0 for host code on either backend. The
/// GPU-math test compiles the device branches for the host with QORCU_EMULATE_DEVICE_PASS defined
/// (tests/device_math), the CUDA intrinsics they call defined as the IEEE operations they are.
#if defined(__CUDA_ARCH__) || defined(QORCU_EMULATE_DEVICE_PASS)
#define QORCU_DEVICE_PASS 1
#else
#define QORCU_DEVICE_PASS 0
#endif

/// 1 in a source that may hold kernels and their launches: a CUDA source compiled by nvcc, or on
/// the host backend a source given to qorculib3_cuda_sources() (which defines QORCU_CUDA_SOURCE);
/// 0 elsewhere. On the host backend any source could run them, but the same file would not build
/// on the cuda backend, so both refuse.
#if defined(__CUDACC__) || (!defined(QORCU_BACKEND_CUDA) && defined(QORCU_CUDA_SOURCE))
#define QORCU_KERNEL_SOURCE 1
#else
#define QORCU_KERNEL_SOURCE 0
#endif

namespace ridizur {

#if QORCU_KERNEL_SOURCE
/// Launches a kernel over `blocks` x `threads`, on the default stream, without dynamic shared
/// memory; host only. Errors show in cudaGetLastError, as after any launch. The launch forms are
/// always inlined, so that a kernel named at the call is launched directly, not through a
/// register (the stream forms' machine-code check refuses indirect calls).
template <class... P, class... A>
QORCU_ALWAYS_INLINE void qorcu_launch(void (*kernel)(P...), dim3 blocks, dim3 threads, A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    hostgpu::launch(kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// The same launch enqueued on `stream`, in its order; host only. It does not wait for the
/// kernel: errors of the launch itself show in cudaGetLastError, those of the running kernel
/// where the host waits for the stream.
template <class... P, class... A>
QORCU_ALWAYS_INLINE void qorcu_launch(cudaStream_t stream, void (*kernel)(P...), dim3 blocks, dim3 threads,
                                      A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads, 0, stream>>>(std::forward<A>(args)...);
#else
    hostgpu::launch(stream, kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// qorcu_launch for a kernel whose body has no effect but one qorcu_grid_stride call (it may
/// compute the call's arguments from its parameters), as the library's buffer kernels are: the
/// same launch on a GPU; on the host backend only the host threads that run the loop's spans run
/// the kernel, so that a grid of many threads and few elements costs as little as its elements;
/// host only.
template <class... P, class... A>
QORCU_ALWAYS_INLINE void qorcu_launch_grid_stride(void (*kernel)(P...), dim3 blocks, dim3 threads, A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    hostgpu::launch_grid_stride(kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// The same grid-stride launch enqueued on `stream`, as the stream form of qorcu_launch; host only.
template <class... P, class... A>
QORCU_ALWAYS_INLINE void qorcu_launch_grid_stride(cudaStream_t stream, void (*kernel)(P...), dim3 blocks, dim3 threads,
                                                  A&&... args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads, 0, stream>>>(std::forward<A>(args)...);
#else
    hostgpu::launch_grid_stride(stream, kernel, blocks, threads, std::forward<A>(args)...);
#endif
}

/// One thread's part of the grid-stride loop of a 1-D launch, as the GPU runs it: thread t of
/// T = blockDim.x * gridDim.x starts its state with init(t), calls step(state, i) for i = t,
/// t + T, t + 2T, ... below n in that order, and ends with finish(state, t).
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride_thread(long long n, Init init, Step step, Finish finish) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    auto state = init(t);
    for (long long i = t; i < n; i += stride) step(state, i);
    finish(state, t);
}

/// The grid-stride loop every library kernel is built on; a kernel's body is this one call, made
/// by every thread. Each thread sees its own indices in its own order (qorcu_grid_stride_thread).
/// On the GPU each thread runs its own part; on the host backend hostgpu runs a span of blocks
/// at once, its threads in lockstep, so that the buffer is walked in address order.
template <class Init, class Step, class Finish>
QORCU_DEVICE inline void qorcu_grid_stride(long long n, Init init, Step step, Finish finish) {
#if defined(QORCU_BACKEND_CUDA)
    qorcu_grid_stride_thread(n, init, step, finish);
#else
    hostgpu::grid_stride(n, init, step, finish);
#endif
}

/// The same for kernels without per-thread state: step(i) for each of the thread's indices.
template <class Step>
QORCU_DEVICE inline void qorcu_grid_stride(long long n, Step step) {
#if defined(QORCU_BACKEND_CUDA)
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) step(i);
#else
    hostgpu::grid_stride(n, step);
#endif
}

// ---- work shared by the threads of a warp -----------------------------------------------------

/// The grid-stride loop of work that the 32 threads of a warp share through their warp's tile
/// (qorcu_warp_tile): each thread takes its indices as qorcu_grid_stride does, and for each
/// index i makes an item begin(i), runs `rounds` rounds of first(item, i, r) then
/// second(item, i, r), and ends with end(item, i). Within a warp, every thread's first part of a
/// round comes before any thread's second part, and every second part before the next round:
/// the first parts write the tile, the second parts read it. The block's threads must be whole
/// warps and n a multiple of 32, so that a warp's threads take their indices together.
template <class Begin, class First, class Second, class End>
QORCU_DEVICE inline void qorcu_grid_stride_rounds(long long n, int rounds, Begin begin, First first, Second second,
                                                  End end) {
#if defined(QORCU_BACKEND_CUDA)
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) {
        auto item = begin(i);
        for (int r = 0; r < rounds; ++r) {
            first(item, i, r);
            __syncwarp();
            second(item, i, r);
            __syncwarp();
        }
        end(item, i);
    }
#else
    hostgpu::grid_stride_rounds(n, rounds, begin, first, second, end);
#endif
}

/// The calling warp's tile of Count values of T for qorcu_grid_stride_rounds, in a block of at
/// most Warps warps: shared memory on a GPU; on the host backend, which runs one warp at a time
/// on each host thread, a buffer of the host thread. Tag tells apart the tiles of different kernels.
template <class Tag, class T, int Count, int Warps>
QORCU_DEVICE inline T* qorcu_warp_tile() {
#if QORCU_DEVICE_PASS
    __shared__ T tiles[Warps][Count];
    return tiles[threadIdx.x / 32];
#else
    static thread_local T tile[Count];
    return tile;
#endif
}

// ---- global memory accesses --------------------------------------------------------------------
// The library's kernels load and store global memory through these, so that the host backend can
// show how a warp's accesses coalesce: while hostgpu counts accesses (hostgpu::count_accesses),
// each is recorded with its thread, address, width and call site (the caller's file and line,
// defaulted arguments there). Otherwise they are the plain accesses, on the host too.

#if defined(QORCU_BACKEND_CUDA)
/// The load of *p.
template <class T>
QORCU_HD inline T qorcu_ld(const T* p) {
    return *p;
}
/// The store of v at *p.
template <class T>
QORCU_HD inline void qorcu_st(T* p, const T& v) {
    *p = v;
}
/// The 16 bytes at p, 16-byte aligned, copied to out as one vector load.
QORCU_HD inline void qorcu_ld16(const void* p, void* out) {
#if QORCU_DEVICE_PASS
    const int4 v = *static_cast<const int4*>(p);
    memcpy(out, &v, 16);
#else
    std::memcpy(out, p, 16);
#endif
}
/// The 16 bytes at in stored at p, 16-byte aligned, as one vector store (the instruction itself:
/// a vector assigned through the CUDA vector types can be split back into element stores).
QORCU_HD inline void qorcu_st16(void* p, const void* in) {
#if QORCU_DEVICE_PASS
    unsigned words[4];
    memcpy(words, in, 16);
    asm("st.global.v4.b32 [%0], {%1, %2, %3, %4};" ::"l"(__cvta_generic_to_global(p)), "r"(words[0]), "r"(words[1]),
        "r"(words[2]), "r"(words[3])
        : "memory");
#else
    if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) std::abort();  // as the GPU's store faults
    std::memcpy(p, in, 16);
#endif
}
#else
/// The load of *p, recorded with the caller's file and line while hostgpu counts accesses.
template <class T>
inline T qorcu_ld(const T* p, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    hostgpu::note_access(p, sizeof(T), false, file, line);
    return *p;
}
/// The store of v at *p, recorded with the caller's file and line while hostgpu counts accesses.
template <class T>
inline void qorcu_st(T* p, const T& v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    hostgpu::note_access(p, sizeof(T), true, file, line);
    *p = v;
}
// A GPU's 16-byte access faults at an address that is not 16-byte aligned; here it stops the
// program, so that a path taking vector accesses for such an address fails on the host backend too.
/// The 16 bytes at p, 16-byte aligned, copied to out as one recorded 16-byte load.
inline void qorcu_ld16(const void* p, void* out, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) std::abort();
    hostgpu::note_access(p, 16, false, file, line);
    std::memcpy(out, p, 16);
}
/// The 16 bytes at in stored at p, 16-byte aligned, as one recorded 16-byte store.
inline void qorcu_st16(void* p, const void* in, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) std::abort();
    hostgpu::note_access(p, 16, true, file, line);
    std::memcpy(p, in, 16);
}
#endif
#else
namespace detail {
template <class...>
constexpr bool qorcu_kernel_source_only = false;
}  // namespace detail

// Plain C++ sources get these in place of the kernel helpers: a kernel written here stops the
// build with what to do, rather than with unknown names (cuda) or only on the other backend (host).
#define QORCU_KERNEL_SOURCE_ONLY                                                                  \
    "qorculib3: this file is compiled as plain C++, and kernels and their launches belong in a "  \
    ".cu file added with qorculib3_cuda_sources(<target> <file>.cu), which nvcc compiles on the " \
    "cuda backend and g++ as C++ on the host one"
template <class... A>
void qorcu_launch(A&&...) {
    static_assert(detail::qorcu_kernel_source_only<A...>, QORCU_KERNEL_SOURCE_ONLY);
}
template <class... A>
void qorcu_launch_grid_stride(A&&...) {
    static_assert(detail::qorcu_kernel_source_only<A...>, QORCU_KERNEL_SOURCE_ONLY);
}
template <class... A>
void qorcu_grid_stride_thread(A&&...) {
    static_assert(detail::qorcu_kernel_source_only<A...>, QORCU_KERNEL_SOURCE_ONLY);
}
template <class... A>
void qorcu_grid_stride(A&&...) {
    static_assert(detail::qorcu_kernel_source_only<A...>, QORCU_KERNEL_SOURCE_ONLY);
}
#undef QORCU_KERNEL_SOURCE_ONLY
#endif  // QORCU_KERNEL_SOURCE

}  // namespace ridizur

/// Written after QORCU_KERNEL: the kernel runs in blocks of at most `threads` threads, and its
/// registers are budgeted so that every block size up to that can launch (CUDA's launch bounds,
/// under nvcc); nothing elsewhere.
#if defined(__CUDACC__)
#define QORCU_MAX_BLOCK_THREADS(threads) __launch_bounds__(threads)
#else
#define QORCU_MAX_BLOCK_THREADS(threads)
#endif
