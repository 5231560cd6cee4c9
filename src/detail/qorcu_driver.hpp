// The one way the library's GPU entry points run: the reporter that prints an entry point's
// one-line messages, and the driver that takes a call through check -> upload or set -> launch ->
// sync and report -> read back, holding its device memory in owning blocks
// (device_block, stream_block: qorculib3/detail/qorcu_device_block.hpp). Internal to the library's sources.
//
// How an entry point uses them:
//
//     gpu_run run(reporter{"qorcu::dbuff_sum", " error: "});
//     if (!run.reachable(buf, N)) return T(0);                 // check (prints the refusal)
//     device_block<T> partial = run.scratch<T>(count);          // upload / scratch
//     run.launch_grid_stride(dbuff_sum_kf<T>, grid, block, buf, N, partial.get());
//     run.sync_report();                                         // waits, reports once
//     run.read_back(host.data(), partial, count);                // read back
//     return run.ok() ? combined(host) : T(0);                   // the block frees itself
//
// Every step after the first failure does nothing, so that a run stops there and its one report
// names the first error. A failed allocation or copy leaves the runtime's error pending: the
// sync-report step prints it in the entry point's words, as it prints a kernel's error.
//
// Stream-ordered runs. A run made with a stream, gpu_run(words, stream), enqueues its work on that
// stream and never waits: no device or stream synchronisation, no cudaMalloc, no blocking copy.
//
//     gpu_run run(reporter{"dbuff_philox_u32", ": cuda error "}, stream);  // refuses on a pending error
//     if (!run.reachable(buf, N)) return run.result();
//     stream_block<T> partial = run.stream_scratch<T>(count);   // cudaMallocAsync on the stream
//     run.launch_grid_stride(kernel_kf, grid, block, buf, N, partial.get());  // on the stream
//     run.launch_report();                                       // the launch's own error, no wait
//     return run.result();                                       // freed by cudaFreeAsync, in order
//
// set_bytes sets device memory in the run's order (cudaMemsetAsync on the legacy default stream,
// or on the run's stream); enqueue_read_back copies device memory to the host in the stream's order, and a
// synchronous caller of a stream-ordered run waits for it with wait_report (the tree reductions'
// waiting forms), a step that no stream-ordered entry point takes.
//
// The pending-error rule, shared by every stream-ordered entry point: a stream-ordered call that
// finds an error pending (cudaPeekAtLastError on entry) enqueues nothing, prints "<name>: a runtime
// error was pending before the call (<runtime's text>); nothing enqueued" and returns -1, leaving
// the error pending for its owner. The constructor applies it; every later step then does nothing
// and launch_report leaves that error alone. An error that a step of the run leaves pending after
// that (a refused stream-ordered allocation, a refused launch) is the run's own, and launch_report
// prints and clears it. Errors of the kernels themselves surface where the caller waits for the
// stream. upload, sync_report and read_back wait or copy through host memory: synchronous runs
// only. An entry point with both forms takes its order, synchronous{} or a cudaStream_t, as a
// template parameter and ends with sync_report or launch_report by `if constexpr` (see
// device_fill in qorcuphilox.cu): the two instances are then separate functions, so that no path
// of the stream form's code reaches a wait, which tests/device_code/check_stream_forms.cmake
// reads from the library's host code for every function of ridizur that takes a stream.
#pragma once

#include "qorculib3/qorcu_constants.hpp"
#include "qorculib3/qorcu_gpu.hpp"
#include "qorculib3/detail/qorcu_device_block.hpp"
#include "qorcu_device_ops.hpp"

#include <cstddef>

namespace ridizur {
namespace detail {

/// What the current device keeps resident at once of `kernel` in blocks of `threads` (no dynamic
/// shared memory): its multiprocessors and the blocks on each. `known` is false, the runtime's
/// error then pending, when the runtime could not tell.
struct residency {
    bool known;
    long long multiprocessors, blocks_per_multiprocessor;
};

/// The answers of the occupancy query kept per device, kernel and block size (one answer does
/// for the life of the program): find_residency sets *found and returns true for a kept one.
struct residency_key {
    int device;
    const void* kernel;
    int threads;
};
bool find_residency(const residency_key& key, residency* found);
void keep_residency(const residency_key& key, const residency& answer);
/// Forgets the kept answers, so that the next query of each reaches the runtime (for tests).
void forget_residencies();

template <class... P>
residency residency_of(void (*kernel)(P...), int threads) {
    int device = 0, multiprocessors = 0, blocks = 0;
    if (cudaGetDevice(&device) != cudaSuccess) return {false, 0, 0};
    const residency_key key{device, reinterpret_cast<const void*>(kernel), threads};
    residency kept{};
    if (find_residency(key, &kept)) return kept;
    const bool known =
        cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device) == cudaSuccess &&
        cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, kernel, threads, 0) == cudaSuccess;
    const residency answer{known, multiprocessors, blocks};
    if (known) keep_residency(key, answer);
    return answer;
}

/// What a line for `error` adds after the runtime's text: on the cuda backend, for the errors of a
/// machine without a usable GPU or driver (whose texts speak of the driver's version even where
/// there is no GPU at all), that the library found none; nothing otherwise.
inline const char* no_gpu_words(cudaError_t error) {
#if defined(QORCU_BACKEND_CUDA)
    const bool no_gpu = error == cudaErrorNoDevice || error == cudaErrorInsufficientDriver;
    return no_gpu ? "; no usable GPU or driver was found" : "";
#else
    (void)error;
    return "";
#endif
}

/// The fixed wording of one entry point's runtime-error lines: "<who><words><error text>\n", for
/// instance {"dbuff_randf", ": cuda error "} or {"qorcu::dbuff_sum", " error: "}.
class reporter {
public:
    constexpr reporter(const char* who, const char* words) : who_(who), words_(words) {}

    const char* who() const { return who_; }
    /// Prints the line with `text` in the error's place.
    void say(const char* text) const { print_report("%s%s%s\n", who_, words_, text); }
    /// Prints the line for `error` (and no_gpu_words(error) after its text).
    void error(cudaError_t error) const {
        print_report("%s%s%s%s\n", who_, words_, cudaGetErrorString(error), no_gpu_words(error));
    }
    /// Prints the line for the calling thread's pending runtime error and clears it; true when
    /// one was pending, false without a word otherwise.
    bool pending() const;
    /// Prints the stream-ordered forms' refusal on an error that was pending before the call.
    void pending_before(cudaError_t error) const {
        print_report("%s: a runtime error was pending before the call (%s); nothing enqueued%s\n", who_,
                     cudaGetErrorString(error), no_gpu_words(error));
    }

private:
    const char* who_;
    const char* words_;
};

/// The order of a synchronous run, as the tag that chooses its constructor: entry points that have
/// both forms take it or a stream as a template parameter and pass it on.
struct synchronous {};

/// One run of a GPU entry point through its steps (see the top of this file). ok() tells whether
/// every step so far succeeded; each step after the first failure does nothing.
class gpu_run {
public:
    /// A synchronous run: launches on the legacy default stream, sync_report waits for the device.
    explicit gpu_run(reporter words, synchronous = {}) : words_(words) {}
    /// A stream-ordered run on `stream` (see the top of this file). Refuses at once, in the
    /// pending-error rule's words, when the calling thread has a runtime error pending.
    gpu_run(reporter words, cudaStream_t stream) : words_(words), stream_(stream), stream_ordered_(true) {
        const cudaError_t earlier = cudaPeekAtLastError();
        if (earlier == cudaSuccess) return;
        words_.pending_before(earlier);
        ok_ = false;
        callers_error_ = true;
    }
    gpu_run(const gpu_run&) = delete;
    gpu_run& operator=(const gpu_run&) = delete;

    bool ok() const { return ok_; }
    /// qorcu_success while every step succeeded, else qorcu_failure.
    int result() const { return ok_ ? qorcu_success : qorcu_failure; }
    const reporter& words() const { return words_; }

    // ---- check: a refusal prints its line at once and launches nothing ----

    /// Refuses the call with the runtime's text for `why`; false.
    bool refuse(cudaError_t why) {
        words_.error(why);
        ok_ = false;
        return false;
    }
    /// False, after refusing with the runtime's text for an illegal address, when a kernel given
    /// the n elements at buf would fault on them (kernel_faults_on): on the host backend a host
    /// pointer passed for a device one then fails as on a GPU. Always true on the cuda backend.
    /// False without a word once a step failed (a stream-ordered run refused at its start).
    template <class E>
    bool reachable(const E* buf, long long n) {
        if (!ok_) return false;
        return !kernel_faults_on(buf, n) || refuse(cudaErrorIllegalAddress);
    }
    /// Records the failure of a step the entry point made itself (its error pending); false.
    bool fail() { return ok_ = false; }
    /// False, after the refusal "<who>: the buffer is not aligned to its element type" in the
    /// run's name, when buf is not aligned for E (refuses_misaligned).
    template <class E>
    bool aligned(const E* buf) {
        return !refuses_misaligned(words_.who(), buf) || fail();
    }

    // ---- upload: blocks the run owns; a failure leaves its error pending for sync_report ----

    /// A scratch block of n elements (none once a step failed); synchronous runs.
    template <class E>
    device_block<E> scratch(std::size_t n) {
        return held_or_failed(ok_ ? device_block<E>(n) : device_block<E>());
    }
    /// The same for a stream-ordered run, allocated and freed in its stream's order.
    template <class E>
    stream_block<E> stream_scratch(std::size_t n) {
        return held_or_failed(ok_ ? stream_block<E>(n, stream_) : stream_block<E>());
    }
    /// A block holding a copy of the n elements at host (none once a step failed); synchronous runs.
    template <class E>
    device_block<E> upload(const E* host, std::size_t n) {
        device_block<E> block = scratch<E>(n);
        if (ok_ && !copy_to_device(block.get(), host, n)) ok_ = false;
        return block;
    }

    /// Sets every byte of the n elements at device to `byte`, in the run's order (nothing once a
    /// step failed). A refused set fails the run, its error pending for the report, and every
    /// later step then does nothing: a run that refuses writes no more.
    template <class E>
    void set_bytes(E* device, std::size_t n, int byte) {
        if (!ok_) return;
        const std::size_t bytes = sizeof(E) * n;
        // One call for both orders: a synchronous run sets on the legacy default stream, as
        // cudaMemset does, so that no path of a stream-ordered run's code reaches cudaMemset.
        if (cudaMemsetAsync(device, byte, bytes, stream_ordered_ ? stream_ : cudaStreamLegacy) != cudaSuccess)
            ok_ = false;
    }

    // ---- launch on a geometry (nothing once a step failed), on the run's stream if it has one ----
    // Always inlined: the kernel is then a constant at the call, called directly, whatever the
    // compiler's inlining budget for the rest of the source (the stream forms' call-graph check
    // reads those calls and refuses one through a register).

    template <class Kernel, class... Args>
    QORCU_ALWAYS_INLINE void launch(Kernel kernel, dim3 grid, dim3 block, Args... args) {
        if (!ok_) return;
        if (stream_ordered_)
            qorcu_launch(stream_, kernel, grid, block, args...);
        else
            qorcu_launch(kernel, grid, block, args...);
    }
    template <class Kernel, class... Args>
    QORCU_ALWAYS_INLINE void launch_grid_stride(Kernel kernel, dim3 grid, dim3 block, Args... args) {
        if (!ok_) return;
        if (stream_ordered_)
            qorcu_launch_grid_stride(stream_, kernel, grid, block, args...);
        else
            qorcu_launch_grid_stride(kernel, grid, block, args...);
    }

    // ---- sync and report once ----

    /// Waits for the device and prints the pending runtime error, if any, in the entry point's
    /// words: a kernel's error, or that of the failed allocation or copy. Runs also after a
    /// failed step, since that step's error is the one to report. True when nothing was reported
    /// and every step succeeded.
    bool sync_report() {
        cudaDeviceSynchronize();
        if (words_.pending()) ok_ = false;
        return ok_;
    }

    /// The stream-ordered run's report, in place of sync_report: without waiting, prints the error
    /// that a step of the run left pending (a refused allocation or launch) and clears it. Not
    /// after a refusal on an error pending before the call, which stays its owner's. True when
    /// nothing was reported and every step succeeded.
    /// A synchronous run may end with it too where it must not wait (a launch whose kernel a
    /// later copy waits for).
    bool launch_report() {
        if (callers_error_) return false;
        if (words_.pending()) ok_ = false;
        return ok_;
    }

    /// For a synchronous caller of a stream-ordered run: waits for the run's stream and prints the
    /// error its work met, or that a step left pending, in the run's words. Never after a refusal
    /// on an error pending before the call. True when nothing was reported and every step succeeded.
    bool wait_report() {
        if (callers_error_) return false;
        cudaStreamSynchronize(stream_);
        if (words_.pending()) ok_ = false;
        return ok_;
    }

    // ---- read back (nothing once a step failed; synchronous runs); a failed copy is reported at once ----

    template <class E>
    bool read_back(E* host, const E* device, std::size_t n) {
        if (!ok_) return false;
        if (copy_to_host(host, device, n)) return true;
        words_.pending();
        return ok_ = false;
    }
    template <class E>
    bool read_back(E* host, const device_block<E>& device, std::size_t n) {
        return read_back(host, static_cast<const E*>(device.get()), n);
    }

    /// The stream-ordered upload: enqueues the copy of the n elements at host to device on the
    /// run's stream (nothing once a step failed, or for n = 0); the host elements are read when
    /// the stream runs it. A refused copy fails the run, its error pending for the report.
    template <class E>
    bool enqueue_upload(E* device, const E* host, std::size_t n) {
        if (!ok_) return false;
        if (n == 0 || cudaMemcpyAsync(device, host, sizeof(E) * n, cudaMemcpyHostToDevice, stream_) == cudaSuccess)
            return true;
        return ok_ = false;
    }

    /// The stream-ordered read-back: enqueues the copy of the n elements at device to host on the
    /// run's stream (nothing once a step failed); the host holds them once the stream has passed
    /// it. A refused copy fails the run, its error pending for the report.
    template <class E>
    bool enqueue_read_back(E* host, const E* device, std::size_t n) {
        if (!ok_) return false;
        if (cudaMemcpyAsync(host, device, sizeof(E) * n, cudaMemcpyDeviceToHost, stream_) == cudaSuccess) return true;
        return ok_ = false;
    }

private:
    /// The block, recording the run's failure when the runtime could not give it.
    template <class Block>
    Block held_or_failed(Block block) {
        if (!block.held()) ok_ = false;
        return block;
    }

    reporter words_;
    cudaStream_t stream_ = nullptr;
    bool stream_ordered_ = false;
    bool ok_ = true;
    bool callers_error_ = false;  // refused on an error pending before the call
};

}  // namespace detail
}  // namespace ridizur
