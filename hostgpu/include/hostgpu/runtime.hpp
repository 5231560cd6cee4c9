/// \file
/// hostgpu: a stand-in for the GPU runtime that runs kernels on host threads.
/// It offers the runtime's own names and signatures for the operations the library uses, keeps a
/// registry of live device blocks so that stray copies and frees are refused, and has hooks that
/// let tests count live blocks, fail allocations or copies and take the device away. It owns the whole host
/// execution policy: how a launch spreads its blocks over host threads, and the lockstep engine
/// behind grid_stride.
///
/// Streams. Device work (launches, copies, sets, stream-ordered frees, host functions, event
/// records and waits) is enqueued on a stream and runs in the order it was enqueued there, after
/// the event records it waits on (cudaStreamWaitEvent). Stream 0, alias cudaStreamLegacy, is the
/// legacy default stream: work on it follows all earlier work of every blocking stream (those made
/// without cudaStreamNonBlocking), and work on a blocking stream follows all earlier work of the
/// legacy stream; non-blocking streams are not ordered with it. cudaStreamPerThread is a blocking
/// stream of the calling host thread's own. The plain launch, cudaMemcpy and cudaMemset use the
/// legacy stream.
///
/// When work runs: by default it runs as it is enqueued, on the enqueuing thread, after any earlier
/// work it must follow that has not run yet; the enqueuing call then returns the work's own error.
/// In the deferred mode (defer_streams(true)) enqueued work only runs when the host waits for it:
/// cudaStreamSynchronize, cudaEventSynchronize, cudaDeviceSynchronize, a blocking call (cudaMemcpy
/// runs on the legacy stream and waits for it, so for the legacy stream's ordering too; cudaFree and
/// cudaStreamDestroy first complete the work they could disturb), or a query asked twice (see
/// cudaStreamQuery). A program that reads device memory before it synchronises then sees what was
/// there before, the garbage pattern of a new block, as it may on a GPU. Whatever the mode, work
/// runs on the host thread that enqueues or waits for it, one thread at a time for the whole device.
///
/// Errors. A call's own mistakes (bad handle, bad range, device absent, impossible geometry) are
/// refused at once, running nothing. An error of work that ran later, when the host waited for
/// it, is kept on its stream and reported, once, by the next wait on that stream (its
/// synchronisation, destruction or answering query, a synchronisation of an event recorded on it,
/// a blocking call for the legacy stream, or any cudaDeviceSynchronize), which returns it and sets
/// it as the waiting thread's last error. The absent device's error is sticky. An exception thrown
/// by deferred work leaves the call that ran it. Work must not call the runtime: a kernel or a host
/// function that does gets cudaErrorNotPermitted (a launch from a kernel: cudaErrorNotSupported).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalState = 401,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotPermitted = 800,
    cudaErrorNotSupported = 801,
    cudaErrorStreamCaptureUnsupported = 900,
    cudaErrorStreamCaptureInvalidated = 901,
    cudaErrorStreamCaptureUnmatched = 903,
    cudaErrorStreamCaptureUnjoined = 904,
    cudaErrorStreamCaptureIsolation = 905,
    cudaErrorStreamCaptureImplicit = 906,
    cudaErrorStreamCaptureWrongThread = 908,
};

/// Direction of a cudaMemcpy; cudaMemcpyDefault infers it from which ranges are device memory.
enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

/// A stream: a queue of device work (see the file's comment); 0 is the legacy default stream.
typedef struct hostgpu_stream* cudaStream_t;
/// An event: a point in a stream's work, marked by cudaEventRecord.
typedef struct hostgpu_event* cudaEvent_t;
/// A host function enqueued by cudaLaunchHostFunc; it gets the pointer given there.
typedef void (*cudaHostFn_t)(void* user_data);
/// A graph of device work, made by a stream capture (see the graphs section below).
typedef struct hostgpu_graph* cudaGraph_t;
/// An executable graph, instantiated from a graph, that cudaGraphLaunch enqueues on a stream.
typedef struct hostgpu_graph_exec* cudaGraphExec_t;

/// Which calls a capture prohibits while it lasts (see cudaStreamBeginCapture).
enum cudaStreamCaptureMode : int {
    cudaStreamCaptureModeGlobal = 0,
    cudaStreamCaptureModeThreadLocal = 1,
    cudaStreamCaptureModeRelaxed = 2,
};
/// Whether a stream captures, as cudaStreamIsCapturing tells.
enum cudaStreamCaptureStatus : int {
    cudaStreamCaptureStatusNone = 0,
    cudaStreamCaptureStatusActive = 1,
    cudaStreamCaptureStatusInvalidated = 2,
};

/** @{ */
/// The legacy default stream, as stream 0, and the calling host thread's own blocking stream.
// Handles made from integers, as the CUDA runtime's are: compared, never dereferenced.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
inline const cudaStream_t cudaStreamLegacy = reinterpret_cast<cudaStream_t>(std::uintptr_t{1});
// NOLINTNEXTLINE(performance-no-int-to-ptr)
inline const cudaStream_t cudaStreamPerThread = reinterpret_cast<cudaStream_t>(std::uintptr_t{2});
/** @} */
/** @{ */
/// Flags of cudaStreamCreateWithFlags: a blocking stream (ordered with the legacy one) or not.
constexpr unsigned int cudaStreamDefault = 0x0;
constexpr unsigned int cudaStreamNonBlocking = 0x1;
/** @} */
/** @{ */
/// Flags of cudaEventCreateWithFlags (blocking sync means nothing here: every wait runs the work).
constexpr unsigned int cudaEventDefault = 0x0;
constexpr unsigned int cudaEventBlockingSync = 0x1;
constexpr unsigned int cudaEventDisableTiming = 0x2;
/** @} */
/// The only flag of cudaStreamWaitEvent.
constexpr unsigned int cudaEventWaitDefault = 0x0;

/// The device attributes that cudaDeviceGetAttribute reports.
enum cudaDeviceAttr : int {
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrMemoryPoolsSupported = 115,
};

/// A memory pool of stream-ordered allocations; the device's default pool is the only one here.
typedef struct hostgpu_mem_pool* cudaMemPool_t;
/// The pool attribute that cudaMemPoolGetAttribute and cudaMemPoolSetAttribute take here: the
/// bytes the pool keeps reserved when the program synchronises (a std::uint64_t, 0 at start).
enum cudaMemPoolAttr : int {
    cudaMemPoolAttrReleaseThreshold = 4,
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
/// cudaErrorInvalidDevicePointer and releases nothing. It first completes all enqueued work, which
/// may still use the block (errors of that work stay with their streams).
cudaError_t cudaFree(void* ptr);
/// Copies `count` bytes in the direction `kind` (nothing for 0) on the legacy stream and waits for
/// it. Each device side must lie inside one live device block and each host side be non-null and
/// outside all of them, else the call copies nothing and fails: cudaErrorInvalidDevicePointer when
/// a side is device memory, cudaErrorInvalidValue for a host-to-host copy,
/// cudaErrorInvalidMemcpyDirection for an unknown kind. An armed fail_copy makes it fail with
/// cudaErrorLaunchFailure, also copying nothing. Without an error of its own it returns the
/// pending error of the legacy stream's earlier work.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
/// The same copy enqueued on `stream`, checked as cudaMemcpy when enqueued. A fired fail_copy is
/// counted at the call, and the copy fails when it runs: cudaErrorLaunchFailure, reported where the
/// host waits for it (at once unless deferred). A device side that is no longer live when the copy
/// runs (freed in stream order meanwhile) fails it with cudaErrorIllegalAddress, copying nothing.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
/// Sets `count` bytes from ptr, which must lie inside one live device block
/// (cudaErrorInvalidDevicePointer otherwise), to (unsigned char)value, on `stream`. The fault hook
/// and the errors of running are those of cudaMemcpyAsync.
cudaError_t cudaMemsetAsync(void* ptr, int value, std::size_t count, cudaStream_t stream = 0);
/// cudaMemsetAsync on the legacy stream; as on a GPU it does not wait for the set.
cudaError_t cudaMemset(void* ptr, int value, std::size_t count);
/** @{ */
/// Stream-ordered allocation: a block as from cudaMalloc (registered and counted at once, the same
/// fault hook), for use in the order of `stream`. cudaErrorInvalidResourceHandle for a stream that
/// is not live, cudaErrorNotSupported on a device without memory pools (as cudaFreeAsync).
cudaError_t cudaMallocAsync(void** ptr, std::size_t size, cudaStream_t stream);
template <class T>
cudaError_t cudaMallocAsync(T** ptr, std::size_t size, cudaStream_t stream) {
    return cudaMallocAsync(reinterpret_cast<void**>(ptr), size, stream);
}
/** @} */
/// Stores the device's default memory pool in *pool. cudaErrorNotSupported on a device without
/// memory pools (set_memory_pools), cudaErrorInvalidDevice for a device but 0,
/// cudaErrorInvalidValue for a null pool.
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device);
/// Stores the pool's attribute in *value (a std::uint64_t for the release threshold).
/// cudaErrorInvalidValue for another pool, attribute or a null value.
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value);
/// Sets the pool's attribute to *value, as cudaMemPoolGetAttribute reads it. The stand-in maps
/// nothing, so the threshold changes nothing but what is read back.
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value);
/// Releases the live block that starts at ptr in the order of `stream` (nothing for null): the
/// block stays live, and counted, until the free runs. Any other address gives
/// cudaErrorInvalidDevicePointer at once; a block released meanwhile fails the free when it runs.
cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream);
/// Waits for all enqueued work of every stream; returns the first pending error of all streams,
/// clearing them all (cudaErrorNoDevice while the device is absent).
cudaError_t cudaDeviceSynchronize();

/// Makes a blocking stream in *stream (cudaErrorInvalidValue for null).
cudaError_t cudaStreamCreate(cudaStream_t* stream);
/// Makes a stream with cudaStreamDefault or cudaStreamNonBlocking (other flags:
/// cudaErrorInvalidValue).
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
/// Completes the stream's enqueued work, then releases it; returns that work's pending error.
/// The default streams and handles that are not live give cudaErrorInvalidResourceHandle.
cudaError_t cudaStreamDestroy(cudaStream_t stream);
/// Waits for the stream's enqueued work (and the work it follows); returns the stream's pending
/// error, clearing it.
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
/// cudaSuccess (or the pending error, cleared) when the stream's work has all run. While work is
/// pending it answers cudaErrorNotReady, which is not recorded as an error; asked again with no
/// work enqueued since, it waits as cudaStreamSynchronize, so that a polling loop ends.
cudaError_t cudaStreamQuery(cudaStream_t stream);
/// Work enqueued on `stream` after this call runs after the work of the event's last record; an
/// event never recorded makes no wait. Flags other than cudaEventWaitDefault: cudaErrorInvalidValue.
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
/// Enqueues fn(user_data) on `stream`; it runs on the host thread that runs the stream's work and
/// must not call the runtime (cudaErrorInvalidValue for a null fn).
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* user_data);

/// Makes an event with timing in *event (cudaErrorInvalidValue for null).
cudaError_t cudaEventCreate(cudaEvent_t* event);
/// Makes an event with cudaEventDefault, cudaEventBlockingSync and cudaEventDisableTiming (other
/// flags: cudaErrorInvalidValue).
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
/// Releases the event; records still enqueued run as if it were live. Handles that are not live:
/// cudaErrorInvalidResourceHandle.
cudaError_t cudaEventDestroy(cudaEvent_t event);
/// Marks the point after the stream's work enqueued so far; the event now stands for that point.
/// When the record runs it takes the host's steady clock time.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
/// Waits for the work of the event's last record (at once for an event never recorded); returns
/// the pending error of the stream it was recorded on, clearing it.
cudaError_t cudaEventSynchronize(cudaEvent_t event);
/// cudaSuccess when the work of the last record has run; else cudaErrorNotReady, and asked again
/// about the same record it waits as cudaEventSynchronize (see cudaStreamQuery).
cudaError_t cudaEventQuery(cudaEvent_t event);
/// Milliseconds of host steady-clock time between the runs of two records. cudaErrorNotReady while
/// one has not run, cudaErrorInvalidResourceHandle for an event never recorded or without timing,
/// cudaErrorInvalidValue for a null ms.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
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
// ---- graphs ----------------------------------------------------------------------------------
// A capture begun on a stream (its origin) records the device work then enqueued on it, and on
// every stream that waits on an event recorded in it (which so joins the capture), as the nodes of
// a graph instead of running it: launches with their arguments as given, copies, sets, host
// functions, and stream-ordered allocations and frees. Checks that refuse a call are made at
// once, as outside a capture. An allocation captured by cudaMallocAsync is made at once and
// belongs to the graph, which releases it when it and its executable graphs are all destroyed; a
// captured cudaFreeAsync of it is then no node. A captured free of another block frees it when the
// graph runs. Event records and waits order the nodes. Every stream that joined must have been
// waited on by the origin (through an event) when the capture ends on the origin.
//
// While a capture lasts, a call that may allocate, copy or wait synchronously (cudaMalloc,
// cudaFree, cudaMemcpy, cudaMemset, cudaDeviceSynchronize) fails with
// cudaErrorStreamCaptureUnsupported and invalidates the capture, when that capture prohibits it:
// a capture begun in global or thread-local mode prohibits it on the thread that began it; one begun
// in global mode also on every other thread whose own mode (cudaThreadExchangeStreamCaptureMode)
// is global, the default; a relaxed capture prohibits nothing. Whatever the modes, a wait for or a
// query of a capturing stream fails in the same way, and work enqueued on or waited for on the
// legacy stream, which would wait for a capturing blocking stream, fails with
// cudaErrorStreamCaptureImplicit; both invalidate the capture. Work enqueued on the streams of an
// invalidated capture is refused with cudaErrorStreamCaptureInvalidated until the capture ends.

/// Begins a capture on `stream` in `mode`. cudaErrorStreamCaptureUnsupported for the legacy
/// stream, cudaErrorIllegalState for a stream that already captures, cudaErrorInvalidValue for an
/// unknown mode.
cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode);
/// Ends the capture begun on `stream` and stores its graph in *pGraph (null, after a failure).
/// cudaErrorIllegalState when the stream does not capture, cudaErrorStreamCaptureUnmatched when
/// it only joined a capture, cudaErrorStreamCaptureWrongThread from another thread than the one
/// that began a capture not relaxed; these leave the capture as it is. Otherwise the capture ends
/// for all its streams: cudaErrorStreamCaptureInvalidated when it was invalidated,
/// cudaErrorStreamCaptureUnjoined when a stream that joined was not waited on again.
cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph);
/// Stores in *pCaptureStatus whether `stream` belongs to a capture, and whether it was
/// invalidated. For the legacy stream while a blocking stream captures:
/// cudaErrorStreamCaptureImplicit, invalidating the capture.
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus);
/// Sets the calling thread's capture mode to *mode and stores the one it had in *mode.
cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode);
/// Makes an executable graph of `graph` in *pGraphExec; flags other than 0: cudaErrorInvalidValue.
cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags = 0);
/// Enqueues the graph's nodes on `stream`, as one operation that runs them in their order; the
/// first error of a node ends the run and is the operation's. On a capturing stream the launch is
/// captured, as any work.
cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream);
/// Releases an executable graph; launches enqueued still run.
cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec);
/// Releases a graph; executable graphs made from it stay usable.
cudaError_t cudaGraphDestroy(cudaGraph_t graph);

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
/// Make the k-th next cudaOccupancyMaxActiveBlocksPerMultiprocessor fail as after a device fault
/// (cudaErrorLaunchFailure), answering nothing (k = 1: the very next one); k <= 0 cancels.
void fail_occupancy(int k);
/// True while an allocation, a copy or an occupancy query armed to fail has not been reached yet.
bool fault_armed();
/// Number of runtime calls that have returned an error since the program started (reading an
/// error that an earlier call left is not one, except while the device is absent, when
/// cudaGetLastError and cudaPeekAtLastError fail with cudaErrorNoDevice as every call does).
unsigned long refused_calls();
/// Pretend the device has no memory pools (on at start): cudaDevAttrMemoryPoolsSupported reads 0
/// and stream-ordered allocations and frees fail with cudaErrorNotSupported, until set again.
void set_memory_pools(bool supported);
/// Pretend there is no GPU: every runtime call fails as on a machine without one, until cleared.
void set_device_absent(bool absent);
/// Deferred mode on or off (off at start): while on, enqueued work runs only when the host waits
/// for it (see the file's comment). Turning it off runs nothing; work still pending runs at its
/// waits, or before the next work enqueued on its stream.
void defer_streams(bool on);
/// True while the deferred mode is on.
bool streams_deferred();
/// Number of enqueued operations, on all streams, that have not run yet.
std::size_t pending_operations();
/// True when [ptr, ptr + size) lies inside one live device block.
bool is_device_range(const void* ptr, std::size_t size);
/// True when a kernel that reads or writes [ptr, ptr + size) would fault on a GPU: a device is
/// present and the range, not empty, does not lie inside one live device block. Kernels here
/// would reach host memory instead, so a caller asks before it launches. Without a device no
/// kernel runs at all (the launch reports that), so nothing faults.
bool faults_on(const void* ptr, std::size_t size);
/// True when host code that reads or writes [ptr, ptr + size) would fault on a machine with a GPU:
/// the range, not empty, shares a byte with a live device block, which the host cannot address
/// there. Host memory here, so a caller asks before it touches the range.
bool host_faults_on(const void* ptr, std::size_t size);
/// Number of pool workers that run blocks beside the launching thread.
unsigned worker_count();

// ---- access counting -------------------------------------------------------------------------

/// The loads or stores of one site of kernel code (the library's access helpers, qorcu_ld and
/// the like, name their caller's file and line), as counted while access counting is on. An
/// instruction is one execution of the site by the threads of a warp (32 consecutive threads of
/// a block), the k-th execution in each thread forming the k-th instruction.
struct access_site {
    /** @{ */
    /// The site's source file and line.
    const char* file;
    int line;
    /** @} */
    /// Stores (true) or loads.
    bool store;
    /// The warp instructions the site executed.
    std::uint64_t instructions;
    /// The 32-byte sectors of memory the instructions touched.
    std::uint64_t sectors;
    /// The fewest sectors that hold the bytes each instruction accessed.
    std::uint64_t minimum;
};
/// Counting on or off (off at start). Turning it on forgets what was counted. While it is on,
/// every grid runs on the launching thread, and the accesses that kernels make through the
/// helpers are recorded with the thread, the address and the width.
void count_accesses(bool on);
/// What was counted since counting was last turned on, one entry per site, in the order the sites
/// were first reached.
std::vector<access_site> counted_accesses();

namespace detail {
extern std::atomic<bool> counting;
void record_access(const void* p, unsigned bytes, bool store, const char* file, int line);
}  // namespace detail

/// Records an access of `bytes` at p by the running kernel thread while counting is on; nothing
/// otherwise, and nothing outside kernels.
inline void note_access(const void* p, unsigned bytes, bool store, const char* file, int line) {
    if (detail::counting.load(std::memory_order_relaxed)) detail::record_access(p, bytes, store, file, line);
}

// ---- kernel launch ---------------------------------------------------------------------------

/// Launches `kernel` over grid x block threads on the legacy default stream. Each thread
/// receives its own copy of the arguments, converted to the kernel's parameter types, taken at the
/// launch. Not deferred, it returns when every thread has run. An impossible geometry runs nothing
/// and sets the calling thread's last error. A launch made by a running kernel runs nothing and
/// returns cudaErrorNotSupported, which the enclosing grid then reports as its error (at once, or
/// where the host waits for it). An exception thrown by a kernel stops the grid (blocks not yet
/// started do not run) and is rethrown, once every pool worker has finished its blocks, by the call
/// that ran the grid.
template <class... P, class... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);
/// The same launch enqueued on `stream` (cudaErrorInvalidResourceHandle, running nothing, for a
/// stream that is not live).
template <class... P, class... A>
cudaError_t launch(cudaStream_t stream, void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);

/// The same launch for a kernel whose body has no effect but one grid_stride call (it may compute
/// the call's arguments from its parameters): as that call returns at once in every thread but
/// those that run spans, only they run the kernel, and a grid with little work to do runs on the
/// thread that runs the grid. The kernel is also called once on that thread before the grid runs,
/// to learn n; its grid_stride call then runs nothing.
template <class... P, class... A>
cudaError_t launch_grid_stride(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);
/// The same grid-stride launch enqueued on `stream`; the kernel is asked for n when the grid runs.
template <class... P, class... A>
cudaError_t launch_grid_stride(cudaStream_t stream, void (*kernel)(P...), dim3 grid, dim3 block, A&&... args);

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

/// The grid-stride loop of work that a warp's threads share through memory of their warp (a
/// GPU's shared memory, with __syncwarp between the parts): each thread takes the indices i = t,
/// t + T, ... below n as grid_stride does, and for each makes an item begin(i), runs `rounds`
/// rounds of first(item, i, r) then second(item, i, r), and ends with end(item, i). Within a
/// warp (32 consecutive threads of a block; blockDim.x and n multiples of 32, so that the threads
/// of a warp take their indices together) the first part of a round has run in every thread
/// before the second part runs in any, and the second part in every thread before the next
/// round begins. The host thread that runs a span of blocks runs its warps one at a time, so
/// that the warp's memory can be one buffer of that host thread.
template <class Begin, class First, class Second, class End>
void grid_stride_rounds(long long n, int rounds, Begin begin, First first, Second second, End end);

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
