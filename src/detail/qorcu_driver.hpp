// The one way the library's GPU entry points run: the reporter that prints an entry point's
// one-line messages, and the driver that takes a call through check -> upload -> launch -> sync
// and report -> read back, holding its device memory in device_blocks
// (qorculib3/detail/qorcu_device_block.hpp). Internal to the library's sources.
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
// Extending it to stream-ordered calls: a gpu_run made for a stream would (1) in its constructor
// refuse to start when cudaPeekAtLastError() shows an error pending from the caller's earlier
// work, and say so, rather than report it as its own; (2) take its scratch blocks with
// cudaMallocAsync on the stream (device_block gains the stream and frees with cudaFreeAsync);
// (3) launch with the stream as the fourth launch parameter; (4) replace sync_report by a
// launch report (cudaGetLastError after the launch, no wait). The steps, their order and the
// stop-at-the-first-failure rule stay as they are; only those four members change.
#pragma once

#include "qorculib3/qorcu_constants.hpp"
#include "qorculib3/qorcu_gpu.hpp"
#include "qorculib3/detail/qorcu_device_block.hpp"
#include "qorcu_device_ops.hpp"

#include <cstddef>

namespace ridizur {
namespace detail {

/// Prints one line of a GPU entry point's report: the library's messages go through here, so
/// that the compiler checks every format against its arguments.
void print_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The fixed wording of one entry point's runtime-error lines: "<who><words><error text>\n", for
/// instance {"dbuff_randf", ": cuda error "} or {"qorcu::dbuff_sum", " error: "}.
class reporter {
public:
    constexpr reporter(const char* who, const char* words) : who_(who), words_(words) {}

    /// Prints the line with `text` in the error's place.
    void say(const char* text) const { print_report("%s%s%s\n", who_, words_, text); }
    /// Prints the line for `error`.
    void error(cudaError_t error) const { say(cudaGetErrorString(error)); }
    /// Prints the line for the calling thread's pending runtime error and clears it; true when
    /// one was pending, false without a word otherwise.
    bool pending() const;

private:
    const char* who_;
    const char* words_;
};

/// One run of a GPU entry point through its steps (see the top of this file). ok() tells whether
/// every step so far succeeded; each step after the first failure does nothing.
class gpu_run {
public:
    explicit gpu_run(reporter words) : words_(words) {}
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
    template <class E>
    bool reachable(const E* buf, long long n) {
        return !kernel_faults_on(buf, n) || refuse(cudaErrorIllegalAddress);
    }
    /// Records the failure of a step the entry point made itself (its error pending); false.
    bool fail() { return ok_ = false; }

    // ---- upload: blocks the run owns; a failure leaves its error pending for sync_report ----

    /// A scratch block of n elements (none once a step failed).
    template <class E>
    device_block<E> scratch(std::size_t n) {
        if (!ok_) return {};
        device_block<E> block(n);
        if (!block.held()) ok_ = false;
        return block;
    }
    /// A block holding a copy of the n elements at host (none once a step failed).
    template <class E>
    device_block<E> upload(const E* host, std::size_t n) {
        device_block<E> block = scratch<E>(n);
        if (ok_ && !copy_to_device(block.get(), host, n)) ok_ = false;
        return block;
    }

    // ---- launch on a geometry (nothing once a step failed) ----

    template <class Kernel, class... Args>
    void launch(Kernel kernel, dim3 grid, dim3 block, Args... args) {
        if (ok_) qorcu_launch(kernel, grid, block, args...);
    }
    template <class Kernel, class... Args>
    void launch_grid_stride(Kernel kernel, dim3 grid, dim3 block, Args... args) {
        if (ok_) qorcu_launch_grid_stride(kernel, grid, block, args...);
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

    // ---- read back (nothing once a step failed); a failed copy is reported at once ----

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

private:
    reporter words_;
    bool ok_ = true;
};

}  // namespace detail
}  // namespace ridizur
