// hostgpu: the runtime calls of memory, errors and the device, the per-thread error state and the
// test hooks. Streams and events are in streams.cpp, the block pool behind launches in pool.cpp.
#include "internal.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hostgpu {
namespace detail {

std::atomic<bool> device_absent{false};

namespace {

// Per thread, so a failed call on one thread never shows up in another thread's cudaGetLastError.
thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;
// The countdowns rest at 0 when unarmed; fires() lowers an armed one by one per call that asks.
std::atomic<int> allocation_countdown{0};
std::atomic<int> copy_countdown{0};
std::atomic<int> occupancy_countdown{0};
std::atomic<unsigned long> refusals{0};

// The absent device's error, counted as a refusal without becoming the thread's last error (which
// would outlast the device's return).
cudaError_t absent_device_error() {
    ++refusals;
    return cudaErrorNoDevice;
}

// True for the call that a countdown armed by a test hook reaches; it then rests at 0.
bool fires(std::atomic<int>& countdown) { return countdown > 0 && --countdown == 0; }

// No byte of a host range may lie in a live device block. Callers pass a nonzero count, because
// overlaps() treats an empty range inside a block as a hit.
bool host_range_ok(const void* ptr, std::size_t count) { return ptr != nullptr && !registry().overlaps(ptr, count); }

// Checks a copy and resolves cudaMemcpyDefault; returns the error that refuses it.
cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind& kind) {
    if (kind == cudaMemcpyDefault) {
        // A side counts as device memory only if its whole range lies in one live block. A range
        // that runs past its block's end is therefore taken for host memory here, and
        // host_range_ok then refuses it because it overlaps the block.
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
    // An empty copy passes with any pointers, null included, but only after its kind was found
    // valid.
    if (count == 0) return cudaSuccess;
    const auto side_ok = [count](const void* p, bool is_device) {
        return is_device ? registry().contains(p, count) : host_range_ok(p, count);
    };
    // The error depends on the kind, not on the side that failed: a null host source in a
    // host-to-device copy also gives cudaErrorInvalidDevicePointer.
    if (!side_ok(dst, dst_is_device) || !side_ok(src, src_is_device))
        return dst_is_device || src_is_device ? cudaErrorInvalidDevicePointer : cudaErrorInvalidValue;
    return cudaSuccess;
}

// A new registered block of `size` bytes, filled with the garbage pattern.
cudaError_t allocate(void** ptr, std::size_t size, block_owner owner = block_owner::program) {
    if (ptr == nullptr) return cudaErrorInvalidValue;
    // Asked before the size is looked at, so an empty allocation also uses up a count, and a fired
    // fault leaves the caller's pointer as it was.
    if (fires(allocation_countdown)) return cudaErrorMemoryAllocation;
    *ptr = nullptr;
    if (size == 0) return cudaSuccess;
    constexpr std::size_t alignment = 256;  // as device allocations are aligned
    // Keeps the rounding below from wrapping around to a tiny block.
    if (size > SIZE_MAX - alignment) return cudaErrorMemoryAllocation;
    // aligned_alloc wants a multiple of the alignment: 300 bytes become 512, 256 stay 256. The
    // registry gets the requested size, so a range that reaches into the padding is refused.
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr) return cudaErrorMemoryAllocation;
    // A new block holds garbage, as on a GPU: a pattern that no code can take for zeros or for
    // valid pointers.
    std::memset(block, 0xA5, size);
    registry().add(block, size, owner);
    *ptr = block;
    return cudaSuccess;
}

// A checked copy on a stream; `blocking` waits for it. A fired fault fails it, copying nothing,
// when it runs; so does a device side that is no longer live by then.
cudaError_t copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream,
                 bool blocking) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // The fault is queued as an operation of its own, so it takes its place in the stream's order:
    // a blocking call returns it, and a deferred one leaves it in the stream's pending error.
    if (fires(copy_countdown))
        return result(submit(
            stream, [] { return cudaErrorLaunchFailure; }, {}, blocking));
    // Also replaces cudaMemcpyDefault in `kind`, so the queued work below carries the resolved
    // direction.
    if (const cudaError_t refused = check_copy(dst, src, count, kind)) return fail(refused);
    if (count == 0) return cudaSuccess;
    const auto work = [=] {
        // The captured kind is const inside the lambda and check_copy takes a reference, hence the
        // local copy.
        cudaMemcpyKind resolved = kind;
        // Checked again because a deferred copy can run long after the call, when a block may have
        // been freed.
        if (check_copy(dst, src, count, resolved) != cudaSuccess) return cudaErrorIllegalAddress;
        // Source and destination may overlap within one block, which memcpy does not allow.
        std::memmove(dst, src, count);
        return cudaSuccess;
    };
    return result(submit(stream, work, {}, blocking));
}

}  // namespace

// Records the error for the calling thread and counts the refusal. Passing one error through here
// twice would count it twice.
cudaError_t fail(cudaError_t error) {
    last_error = error;
    ++refusals;
    return error;
}

// For calls that may wait for device work. Its error has already gone through fail(), so callers
// return it as it is, unlike that of refuse_unsafe_during_capture, which they still pass to
// fail().
cudaError_t refuse_waiting_call() {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (inside_device_work()) return fail(cudaErrorNotPermitted);
    return cudaSuccess;
}

cudaError_t max_active_blocks(int* blocks, bool has_kernel, int block_size, std::size_t dynamic_shared) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fires(occupancy_countdown)) return fail(cudaErrorLaunchFailure);
    if (blocks == nullptr || !has_kernel || block_size < 1 || block_size > 1024) return fail(cudaErrorInvalidValue);
    // Whole blocks that fit into the thread budget: a block size of 256 gives 8, 1000 gives 2 and
    // the largest, 1024, gives 2. Any dynamic shared memory gives 0, which is still a successful
    // answer.
    constexpr int resident_threads = 2048;
    *blocks = dynamic_shared > 0 ? 0 : resident_threads / block_size;
    return cudaSuccess;
}

}  // namespace detail
}  // namespace hostgpu

using namespace hostgpu::detail;

cudaError_t cudaMalloc(void** ptr, std::size_t size) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (const cudaError_t refused = refuse_unsafe_during_capture()) return fail(refused);
    return result(allocate(ptr, size));
}

cudaError_t cudaFree(void* ptr) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ptr == nullptr) return cudaSuccess;
    // Waiting for the queues from inside device work would wait for the very operation that is
    // making this call.
    if (inside_device_work()) return fail(cudaErrorNotPermitted);
    if (const cudaError_t refused = refuse_unsafe_during_capture()) return fail(refused);
    {
        // Queued operations may still use the block, so all streams are run dry first. Their
        // errors stay pending on their streams and are not reported by this call.
        device_lock lock(device().mutex);
        complete_all(lock);
    }
    // Removal comes before the free: once freed, the address could be allocated and registered
    // again by another thread, and this call would remove that new entry. An address inside a
    // block, or one already freed, is not found and nothing is released.
    if (!registry().remove(ptr)) return fail(cudaErrorInvalidDevicePointer);
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    // With the device absent the capture check is skipped, so that copy() reports
    // cudaErrorNoDevice.
    if (!device_absent)
        if (const cudaError_t refused = refuse_unsafe_during_capture()) return fail(refused);
    return copy(dst, src, count, kind, cudaStreamLegacy, true);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    return copy(dst, src, count, kind, stream, false);
}

cudaError_t cudaMemsetAsync(void* ptr, int value, std::size_t count, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // Memsets and copies share one countdown, so fail_copy(2) can fire on a memset that follows a
    // copy.
    if (fires(copy_countdown)) return result(submit(stream, [] { return cudaErrorLaunchFailure; }));
    if (count == 0) return cudaSuccess;
    if (!registry().contains(ptr, count)) return fail(cudaErrorInvalidDevicePointer);
    return result(submit(stream, [=] {
        // The block may have been freed between the call and the run; the error then belongs to
        // the operation, not to the call's arguments.
        if (!registry().contains(ptr, count)) return cudaErrorIllegalAddress;
        std::memset(ptr, value, count);
        return cudaSuccess;
    }));
}

cudaError_t cudaMemset(void* ptr, int value, std::size_t count) {
    if (!device_absent)
        if (const cudaError_t refused = refuse_unsafe_during_capture()) return fail(refused);
    return cudaMemsetAsync(ptr, value, count, cudaStreamLegacy);
}

cudaError_t cudaMallocAsync(void** ptr, std::size_t size, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    // Outside a capture the block is made at once, without waiting for the stream's queued work.
    if (s->capture == nullptr) return result(allocate(ptr, size));
    // Captured: the graph's block, made now and released with the graph.
    if (s->capture->invalidated) return fail(cudaErrorStreamCaptureInvalidated);
    if (const cudaError_t error = allocate(ptr, size, block_owner::graph)) return fail(error);
    // An allocation of size 0 succeeds with a null pointer, which the graph has no need to keep.
    if (*ptr != nullptr) s->capture->body->blocks.push_back(*ptr);
    return cudaSuccess;
}

cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    {
        // The lock is scoped to the capture check because submit() takes the same lock itself.
        device_lock lock(device().mutex);
        const std::shared_ptr<hostgpu_stream> s = device().find(stream);
        if (s != nullptr && s->capture != nullptr) {
            if (s->capture->invalidated) return fail(cudaErrorStreamCaptureInvalidated);
            const std::vector<void*>& own = s->capture->body->blocks;
            if (std::find(own.begin(), own.end(), ptr) != own.end()) return cudaSuccess;  // the graph frees it
        }
    }
    // Only the exact start of a block can be freed. A null pointer goes on to submit() as an
    // operation that does nothing, so the stream handle is still checked.
    if (ptr != nullptr && !registry().starts_block(ptr)) return fail(cudaErrorInvalidDevicePointer);
    return result(submit(stream, [ptr] {
        if (ptr == nullptr) return cudaSuccess;
        // Two frees of one block can both be queued before either runs. The first removes the
        // entry; the second fails here and never reaches std::free.
        if (!registry().remove(ptr)) return cudaErrorInvalidDevicePointer;
        std::free(ptr);
        return cudaSuccess;
    }));
}

cudaError_t cudaDeviceSynchronize() {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    if (const cudaError_t refused = refuse_unsafe_during_capture()) return fail(refused);
    device_lock lock(device().mutex);
    complete_all(lock);
    cudaError_t first = cudaSuccess;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) {
        // Each stream's error is taken and cleared, also after one was found, so that none turns
        // up again at a later wait. The first in iteration order is returned and the others are
        // dropped.
        const cudaError_t error = std::exchange(s->pending_error, cudaSuccess);
        if (first == cudaSuccess) first = error;
    });
    lock.unlock();
    return result(first);
}

// Without a device the error never clears, as with the real runtime; the two calls that read it
// then fail like every other (counted as refused), so that a caller that only looked at the last
// error is seen to have met the absent device.
cudaError_t cudaGetLastError() {
    if (device_absent) return absent_device_error();
    const cudaError_t error = last_error;
    // Reading clears the error, so a second call returns cudaSuccess unless something failed in
    // between; cudaPeekAtLastError leaves it in place.
    last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() { return device_absent ? absent_device_error() : last_error; }

// Returns string literals, which the caller must not free. Values without a case, also those
// outside the enum, reach the text after the switch.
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
    case cudaErrorIllegalState: return "the stream is not in a state that allows the call";
    case cudaErrorStreamCaptureUnsupported: return "operation not permitted when stream is capturing";
    case cudaErrorStreamCaptureInvalidated: return "operation failed due to a previous error during capture";
    case cudaErrorStreamCaptureUnmatched: return "the capture was not begun on this stream";
    case cudaErrorStreamCaptureUnjoined: return "capturing stream has unjoined work";
    case cudaErrorStreamCaptureIsolation: return "dependency created on uncaptured work in another stream";
    case cudaErrorStreamCaptureImplicit:
        return "operation would make the legacy stream depend on a capturing blocking stream";
    case cudaErrorStreamCaptureWrongThread:
        return "attempt to terminate a thread-local capture sequence from another thread";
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
    // Index 0 is the one device, matching the count of 1 from cudaGetDeviceCount.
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
    *value = static_cast<int>(pool_workers()) + 1;
    return cudaSuccess;
}

namespace hostgpu {

// The k-th allocation from now fails: after fail_allocation(3) two succeed, the third fails and
// later ones succeed again. Zero or a negative k disarms the fault.
void fail_allocation(int k) { detail::allocation_countdown = k > 0 ? k : 0; }
void fail_copy(int k) { detail::copy_countdown = k > 0 ? k : 0; }
void fail_occupancy(int k) { detail::occupancy_countdown = k > 0 ? k : 0; }
// Still true after a test when an armed fault was never reached.
bool fault_armed() {
    return detail::allocation_countdown > 0 || detail::copy_countdown > 0 || detail::occupancy_countdown > 0;
}
unsigned long refused_calls() { return detail::refusals; }
void set_device_absent(bool absent) { detail::device_absent = absent; }
// The whole range must lie in one live block: one byte past the end is enough to fault, while an
// empty range never does.
bool faults_on(const void* ptr, std::size_t size) {
    return !detail::device_absent && size > 0 && !detail::registry().contains(ptr, size);
}

}  // namespace hostgpu
