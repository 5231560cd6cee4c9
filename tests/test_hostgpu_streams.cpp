// The stand-in's streams and events: stream order, event dependencies, the legacy default
// stream's ordering, the deferred mode, where errors of enqueued work surface, and the registry and
// fault hooks on the stream-ordered calls.
#include <hostgpu/runtime.hpp>

#include "qorcu_host_faults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorcu_test::event_handle;
using qorcu_test::stream_handle;

// The order in which enqueued work ran: each piece appends its id.
struct run_log {
    // Capacity is fixed and append_kf does not check it, so a test must reset the log before 64
    // ids.
    int ids[64];
    int count;
};

// Reads count before writing, so the log must have been zeroed. The tests launch it on a single
// thread per grid, which gives one id per launch and makes the log a record of execution order.
void append_kf(run_log* log, int id) { log->ids[log->count++] = id; }

// Adapts append_kf to the host function signature; 100 marks the host function's place among the
// kernels' small ids.
void append_fn(void* log) { append_kf(static_cast<run_log*>(log), 100); }

std::vector<int> ids(const run_log& log) { return std::vector<int>(log.ids, log.ids + log.count); }

// d[i] = first + i over n elements, in the library's grid-stride form.
void iota_kf(int* d, long long n, int first) {
    // The capture is by value, so the body holds its own copies of the pointer and of first. Each
    // element depends on its index alone, so the result is the same in whatever order the grid's
    // threads run.
    hostgpu::grid_stride(n, [=](long long i) { d[i] = first + static_cast<int>(i); });
}

// Builds on the host what iota_kf should leave in a buffer; for example iota(3, 7) is 7, 8, 9.
std::vector<int> iota(int n, int first) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = first + i;
    return v;
}

// What device memory holds right now, read as a GPU's host never could: the stand-in's blocks are
// host memory, so this shows what a kernel or copy has written so far, without waiting for it.
std::vector<int> peek(const int* d, int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    // A plain memcpy rather than cudaMemcpy, because the runtime's copy would first run the
    // pending work and so hide the state being examined.
    std::memcpy(v.data(), d, sizeof(int) * v.size());
    return v;
}

// Every int of a new block holds the garbage pattern.
constexpr int garbage = static_cast<int>(0xA5A5A5A5u);

// A device block of n ints, from cudaMalloc, freed with the test.
class device_ints {
public:
    explicit device_ints(int n) {
        // EXPECT and not ASSERT, as a constructor cannot return early; after a failure data_ stays
        // null.
        EXPECT_EQ(cudaMalloc(&data_, sizeof(int) * static_cast<std::size_t>(n)), cudaSuccess);
    }
    // cudaFree first waits for enqueued work that may use the block, so leaving a scope with work
    // still pending does not pull the memory from under it.
    ~device_ints() { cudaFree(data_); }
    device_ints(const device_ints&) = delete;
    device_ints& operator=(const device_ints&) = delete;
    // Converts implicitly for runtime calls. A kernel launch needs an explicit static_cast<int*>
    // so that the kernel receives a pointer and not this uncopyable owner.
    operator int*() const { return data_; }

private:
    int* data_ = nullptr;
};

class HostGpuStreams : public qorcu_test::fault_test {};

}  // namespace

TEST_F(HostGpuStreams, WorkOnAStreamRunsInTheOrderItWasEnqueuedInEitherMode) {
    for (const bool deferred : {false, true}) {
        hostgpu::defer_streams(deferred);
        const stream_handle s;
        run_log log{};
        run_log* d_log = nullptr;
        ASSERT_EQ(cudaMallocAsync(&d_log, sizeof(run_log), s), cudaSuccess);
        // Without this set, count would start as the garbage pattern of a new block, and the first
        // append would index far outside the array.
        ASSERT_EQ(cudaMemsetAsync(d_log, 0, sizeof(run_log), s), cudaSuccess);
        for (int id = 1; id <= 3; ++id)
            ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), d_log, id), cudaSuccess);
        ASSERT_EQ(cudaLaunchHostFunc(s, append_fn, d_log), cudaSuccess);
        ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), d_log, 4), cudaSuccess);
        // The copy has to come before the free on the same stream; stream order is what lets both
        // be enqueued without a wait in between.
        ASSERT_EQ(cudaMemcpyAsync(&log, d_log, sizeof log, cudaMemcpyDeviceToHost, s), cudaSuccess);
        ASSERT_EQ(cudaFreeAsync(d_log, s), cudaSuccess);
        // The eight are the set, three launches, the host function, the fourth launch, the copy
        // and the free. The allocation is not among them, since its address is needed at once.
        EXPECT_EQ(hostgpu::pending_operations(), deferred ? 8u : 0u);
        // Not deferred, each call has run by the time it returns, so the five appends have already
        // been copied back.
        EXPECT_EQ(log.count, deferred ? 0 : 5) << "deferred, nothing runs before the wait";
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(ids(log), (std::vector<int>{1, 2, 3, 100, 4})) << (deferred ? "deferred" : "at once");
        EXPECT_EQ(hostgpu::pending_operations(), 0u);
    }
}

TEST_F(HostGpuStreams, DeferredWorkLeavesDeviceMemoryUnwrittenUntilTheHostWaits) {
    hostgpu::defer_streams(true);
    // More elements than the 8 * 128 = 1024 threads of the grid below, so some threads must handle
    // several.
    constexpr int n = 5000;
    const stream_handle s;
    int* d = nullptr;
    ASSERT_EQ(cudaMallocAsync(&d, sizeof(int) * n, s), cudaSuccess);
    ASSERT_EQ(hostgpu::launch_grid_stride(s, iota_kf, dim3(8), dim3(128), d, n, 7), cudaSuccess);
    // A stream-ordered block is filled with the garbage pattern too, so untouched memory can be
    // recognised without the test writing to it first.
    EXPECT_EQ(peek(d, n), std::vector<int>(n, garbage)) << "the fill has not run";
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(peek(d, n), iota(n, 7));

    // A set through the legacy stream does not wait either: only the copy that follows it does.
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int) * n), cudaSuccess);
    // The old values are still there although cudaMemset has returned: the call enqueued its work
    // on the legacy stream and did not wait.
    EXPECT_EQ(peek(d, n), iota(n, 7));
    std::vector<int> back(n, -1);
    // A copy to the host must deliver its data before it returns, so it first runs the set that
    // precedes it on the legacy stream.
    ASSERT_EQ(cudaMemcpy(back.data(), d, sizeof(int) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<int>(n, 0));
    ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
}

TEST_F(HostGpuStreams, AMissingWaitReadsUnwrittenMemoryThroughAnotherStream) {
    // A copy on a second stream reads the buffer that the first stream fills: with the event
    // between them it sees the fill, without it what the buffer held before.
    hostgpu::defer_streams(true);
    constexpr int n = 300;
    for (const bool waits : {true, false}) {
        const stream_handle producer, consumer;
        const event_handle filled;
        const device_ints d(n);
        std::vector<int> back(n, -1);
        ASSERT_EQ(hostgpu::launch_grid_stride(producer, iota_kf, dim3(2), dim3(64), static_cast<int*>(d), n, 1),
                  cudaSuccess);
        // The record marks the point between the fill and the set that follows. A wait on the
        // event covers the work before this point and nothing after it.
        ASSERT_EQ(cudaEventRecord(filled, producer), cudaSuccess);
        // Overwrites the fill with zeros if it runs too early. If the consumer's wait reached
        // beyond the record, the copy would return zeros instead of 1, 2, 3 and so on.
        ASSERT_EQ(cudaMemsetAsync(d, 0, sizeof(int) * n, producer), cudaSuccess);  // after the record
        if (waits) {
            ASSERT_EQ(cudaStreamWaitEvent(consumer, filled, 0), cudaSuccess);
        }
        ASSERT_EQ(cudaMemcpyAsync(back.data(), d, sizeof(int) * n, cudaMemcpyDeviceToHost, consumer), cudaSuccess);
        // Synchronising the consumer runs its own work and whatever that depends on. Without the
        // event nothing links it to the producer, so the copy reads the block's garbage.
        EXPECT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
        EXPECT_EQ(back, waits ? iota(n, 1) : std::vector<int>(n, garbage))
            << (waits ? "with" : "without") << " the wait";
        // With the wait, the fill and the record have run and the set is left: 1. Without it, the
        // fill, the record and the set are all still pending: 3.
        EXPECT_EQ(hostgpu::pending_operations(), waits ? 1u : 3u) << "the producer's work after the record still waits";
        // Runs the producer's remaining work in both cases, which ends with the set, so the buffer
        // holds zeros whichever path was taken.
        EXPECT_EQ(cudaStreamSynchronize(producer), cudaSuccess);
        EXPECT_EQ(peek(d, n), std::vector<int>(n, 0));
    }
}

TEST_F(HostGpuStreams, AWaitFollowsTheLastRecordBeforeItAndAnUnrecordedEventMakesNoWait) {
    hostgpu::defer_streams(true);
    const stream_handle a, b;
    const event_handle e;
    run_log log{};
    EXPECT_EQ(cudaStreamWaitEvent(b, e, 0), cudaSuccess);  // never recorded: nothing to follow
    EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
    ASSERT_EQ(hostgpu::launch(a, append_kf, dim3(1), dim3(1), &log, 1), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, a), cudaSuccess);
    ASSERT_EQ(hostgpu::launch(a, append_kf, dim3(1), dim3(1), &log, 2), cudaSuccess);
    // Binds to the record made after kernel 1. Synchronising b then runs kernel 1, the record and
    // kernel 3, and leaves kernel 2 on stream a: the log reads 1, 3.
    ASSERT_EQ(cudaStreamWaitEvent(b, e, 0), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, a), cudaSuccess);  // a later record does not move the wait made before it
    ASSERT_EQ(hostgpu::launch(b, append_kf, dim3(1), dim3(1), &log, 3), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(b), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 3}));
    // Now follows the event's second record, which lies behind kernel 2, so that kernel runs at
    // last and the log becomes 1, 3, 2.
    EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 3, 2}));
}

TEST_F(HostGpuStreams, TheLegacyStreamFollowsAndLeadsBlockingStreamsOnly) {
    hostgpu::defer_streams(true);
    const stream_handle blocking(cudaStreamDefault), non_blocking(cudaStreamNonBlocking);
    run_log log{};
    // The lambda returns void, as ASSERT requires. A failed launch therefore leaves the lambda but
    // not the test around it.
    const auto append = [&log](cudaStream_t s, int id) {
        ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, id), cudaSuccess);
    };

    // Legacy work waits for earlier work of blocking streams, not for that of non-blocking ones.
    append(blocking, 1);
    append(non_blocking, 2);
    // A null stream means the legacy stream here, the same one that cudaStreamLegacy names in the
    // synchronisation below.
    append(nullptr, 3);
    EXPECT_EQ(cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 3}));
    // Runs the leftover kernel 2 before the log is cleared; otherwise it would append its id in
    // the middle of the next part.
    EXPECT_EQ(cudaStreamSynchronize(non_blocking), cudaSuccess);
    log = run_log{};

    // Work of a blocking stream waits for earlier legacy work; that of a non-blocking one does not.
    append(cudaStreamLegacy, 4);
    append(non_blocking, 5);
    append(blocking, 6);
    EXPECT_EQ(cudaStreamSynchronize(non_blocking), cudaSuccess);
    // Kernel 4 was enqueued earlier on the legacy stream but has not run, which shows that the
    // non-blocking stream did not wait for it.
    EXPECT_EQ(ids(log), (std::vector<int>{5}));
    EXPECT_EQ(cudaStreamSynchronize(blocking), cudaSuccess);
    // Kernel 6 on the blocking stream pulls in kernel 4 first, so 4 lands before 6 although the
    // legacy stream was never synchronised.
    EXPECT_EQ(ids(log), (std::vector<int>{5, 4, 6}));

    // The plain launch and the blocking copy are legacy work.
    log = run_log{};
    append(blocking, 7);
    ASSERT_EQ(hostgpu::launch(append_kf, dim3(1), dim3(1), &log, 8), cudaSuccess);
    append(non_blocking, 9);
    int host = 0;
    const device_ints d(1);
    // As legacy work, the copy follows launch 8, which in turn follows 7 on the blocking stream.
    // Launch 9 on the non-blocking stream stays pending until the whole device is synchronised.
    ASSERT_EQ(cudaMemcpy(&host, d, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{7, 8}));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{7, 8, 9}));
}

TEST_F(HostGpuStreams, EachHostThreadHasItsOwnBlockingPerThreadStream) {
    hostgpu::defer_streams(true);
    run_log log{};
    ASSERT_EQ(hostgpu::launch(cudaStreamPerThread, append_kf, dim3(1), dim3(1), &log, 1), cudaSuccess);
    // Starts as an error so that the success checked below can come from nothing but the query on
    // the other thread.
    cudaError_t other = cudaErrorInvalidValue;
    // The same constant names a different stream on each host thread. The new thread asks about
    // its own empty stream, so the answer is success and kernel 1 is not run.
    std::thread([&] { other = cudaStreamQuery(cudaStreamPerThread); }).join();
    EXPECT_EQ(other, cudaSuccess) << "another thread's stream has no work";
    EXPECT_EQ(log.count, 0);
    // A plain launch goes to the legacy stream. The per-thread stream is a blocking one, so kernel
    // 1 must run before this kernel.
    ASSERT_EQ(hostgpu::launch(append_kf, dim3(1), dim3(1), &log, 2), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 2})) << "legacy work follows it";
}

TEST_F(HostGpuStreams, AQueryAnswersNotReadyWhileWorkIsPendingAndAPollingLoopEnds) {
    hostgpu::defer_streams(true);
    const stream_handle s;
    const event_handle e;
    run_log log{};
    // Baseline for checking that a not-ready answer is not counted as a refused call.
    const unsigned long refused = hostgpu::refused_calls();
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess) << "no work yet";
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 1), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
    // The first question about pending work answers without running it, as log.count shows below.
    // The event's query behaves the same way and keeps its own answer.
    EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady);
    EXPECT_EQ(cudaEventQuery(e), cudaErrorNotReady);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "not ready is an answer, not an error";
    EXPECT_EQ(hostgpu::refused_calls(), refused);
    EXPECT_EQ(log.count, 0);
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 2), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady) << "work enqueued since the last answer";
    // Starts at 1 for the query just made. The next query asks about unchanged work, so it runs
    // that work and succeeds, and the loop body is never entered.
    int polls = 1;
    while (cudaStreamQuery(s) == cudaErrorNotReady) ++polls;
    EXPECT_EQ(polls, 1) << "asked again about the same work, the query waits for it";
    EXPECT_EQ(ids(log), (std::vector<int>{1, 2}));
    EXPECT_EQ(cudaEventQuery(e), cudaSuccess);

    // Recorded last, after the stream was synchronised: the record has run once the wait is over.
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 3), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
    // The wait runs the record along with the kernel, so the event's query has nothing pending to
    // report, even though it is the first one since this record.
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(e), cudaSuccess) << "the first question about a record that has run";
    EXPECT_EQ(log.count, 3);

    hostgpu::defer_streams(false);
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 4), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess) << "not deferred, work has run when it is enqueued";
    EXPECT_EQ(log.count, 4);
}

namespace {
void nothing_kf() {}
// The nested launch's result is dropped. The failure still reaches the host, because the grid that
// contains the kernel reports it as its own error.
void launches_from_a_kernel_kf() { hostgpu::launch(nothing_kf, dim3(1), dim3(1)); }

// Work that fails when it runs, enqueued on s: a copy hit by a device fault, or a grid whose
// kernel launches a kernel.
struct failing_work {
    const char* what;
    cudaError_t error;
    // A plain function pointer is enough because the lambdas in the table capture nothing; the
    // stream and the buffer come in as arguments.
    cudaError_t (*enqueue)(cudaStream_t s, int* d);
};
const failing_work failing_works[] = {
    {"faulted copy", cudaErrorLaunchFailure,
     [](cudaStream_t s, int* d) {
         // Arms the fault immediately before the set, so it is this set that is hit; the runtime
         // counts sets among the copies. Arming inside the row lets a test enqueue the same
         // failing work on several streams.
         hostgpu::fail_copy(1);
         return cudaMemsetAsync(d, 0, sizeof(int), s);
     }},
    {"kernel that launches", cudaErrorNotSupported,
     [](cudaStream_t s, int*) { return hostgpu::launch(s, launches_from_a_kernel_kf, dim3(1), dim3(1)); }},
};
}  // namespace

TEST_F(HostGpuStreams, AnErrorOfDeferredWorkSurfacesOnceWhereTheHostWaitsForIt) {
    hostgpu::defer_streams(true);
    const device_ints d(1);
    struct wait_case {
        const char* what;
        bool on_legacy;  // the failing work goes to the legacy stream
        // Marks the row whose wait destroys the stream itself, so that the loop does not destroy
        // it a second time.
        bool destroys;
        // Performs the wait under test and returns the error that it reported. A row uses just the
        // arguments it needs.
        cudaError_t (*wait)(cudaStream_t s, cudaEvent_t e, int* d);
    };
    const wait_case waits[] = {
        {"stream synchronisation", false, false,
         [](cudaStream_t s, cudaEvent_t, int*) { return cudaStreamSynchronize(s); }},
        {"event synchronisation", false, false,
         [](cudaStream_t s, cudaEvent_t e, int*) {
             // Recorded behind the failing work, so waiting for the event has to run that work
             // first and meets its error.
             cudaEventRecord(e, s);
             return cudaEventSynchronize(e);
         }},
        {"polling query", false, false,
         [](cudaStream_t s, cudaEvent_t, int*) {
             cudaError_t r = cudaSuccess;
             // The first query may answer not ready; a repeated one runs the work, so the loop
             // ends and returns the work's own error.
             while ((r = cudaStreamQuery(s)) == cudaErrorNotReady) {
             }
             return r;
         }},
        {"device synchronisation", false, false,
         [](cudaStream_t, cudaEvent_t, int*) { return cudaDeviceSynchronize(); }},
        {"stream destruction", false, true, [](cudaStream_t s, cudaEvent_t, int*) { return cudaStreamDestroy(s); }},
        {"blocking copy after legacy work", true, false,
         [](cudaStream_t, cudaEvent_t, int* buffer) {
             int host = 0;
             // This is legacy work itself, so it runs the failing legacy work ahead of it and
             // returns that error instead of its own result.
             return cudaMemcpy(&host, buffer, sizeof host, cudaMemcpyDeviceToHost);
         }},
    };
    for (const failing_work& work : failing_works) {
        for (const wait_case& w : waits) {
            const std::string what = std::string(work.what) + ", " + w.what;
            // A raw handle and not a stream_handle, because one of the rows destroys the stream as
            // its way of waiting.
            cudaStream_t s = nullptr;
            ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
            const event_handle e;
            const stream_handle bystander;
            ASSERT_EQ(work.enqueue(w.on_legacy ? cudaStreamLegacy : s, d), cudaSuccess) << what;
            // A second stream carries the same failing work. Its error must come out at its own
            // wait and must not use up or replace the one that belongs to s.
            ASSERT_EQ(work.enqueue(bystander, d), cudaSuccess) << what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what << ": enqueued, nothing failed yet";
            EXPECT_EQ(cudaStreamSynchronize(bystander), work.error)
                << what << ": another stream's wait reports its own";
            EXPECT_EQ(w.wait(s, e, d), work.error) << what;
            EXPECT_EQ(cudaGetLastError(), work.error) << what;
            // A wait over the whole device finds nothing more, so the error was handed over once
            // and not kept for a later call.
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << what << ": reported once";
            if (!w.destroys) {
                EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess) << what;
            }
        }
    }
}

TEST_F(HostGpuStreams, NotDeferredTheEnqueuingCallReportsItsWorksError) {
    const stream_handle s;
    const device_ints d(1);
    for (const failing_work& work : failing_works) {
        // Without deferral the work runs inside the enqueuing call, which can therefore return the
        // error directly. The stream keeps no copy of it for the synchronisation that follows.
        EXPECT_EQ(work.enqueue(s, d), work.error) << work.what;
        EXPECT_EQ(cudaGetLastError(), work.error) << work.what;
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess) << work.what << ": nothing left to report";
    }
}

namespace {
// A type of its own, so that EXPECT_THROW can be satisfied by this kernel's exception alone.
struct kernel_error {};
void throws_kf() { throw kernel_error{}; }
}  // namespace

TEST_F(HostGpuStreams, AnExceptionOfDeferredWorkLeavesTheWaitAndTheStreamStaysUsable) {
    hostgpu::defer_streams(true);
    const stream_handle s;
    run_log log{};
    ASSERT_EQ(hostgpu::launch(s, throws_kf, dim3(1), dim3(1)), cudaSuccess);
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 1), cudaSuccess);
    // The exception passes through the wait to the caller. The throwing operation has left the
    // queue by then, but the append behind it has not run, hence the single pending operation.
    EXPECT_THROW(cudaStreamSynchronize(s), kernel_error);
    EXPECT_EQ(hostgpu::pending_operations(), 1u) << "the work after it is still enqueued";
    // A second wait carries on with the remaining work and reports nothing of the earlier
    // exception.
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(ids(log), (std::vector<int>{1}));
}

TEST_F(HostGpuStreams, StreamOrderedBlocksAreCountedUntilTheirFreeRuns) {
    hostgpu::defer_streams(true);
    const stream_handle s;
    // Baseline for the byte count, which grows by exactly the 1000 bytes requested, without
    // rounding.
    const std::size_t bytes = hostgpu::live_bytes();
    void* a = nullptr;
    ASSERT_EQ(cudaMallocAsync(&a, 1000, s), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 1) << "counted at once";
    EXPECT_EQ(hostgpu::live_bytes(), bytes + 1000);
    // Accepting the free does not release the block yet. It stays counted until the operation runs
    // in stream order, since earlier work on the stream may still use it.
    ASSERT_EQ(cudaFreeAsync(a, s), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 1) << "until the free runs";
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before());
    EXPECT_EQ(hostgpu::live_bytes(), bytes);

    // A block freed twice in stream order: the second free fails when it runs.
    ASSERT_EQ(cudaMallocAsync(&a, 16, s), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(a, s), cudaSuccess);
    // Accepted as well, because the first free is still pending and the address still starts a
    // live block. In order, the first free then removes the block and the second finds none.
    ASSERT_EQ(cudaFreeAsync(a, s), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);

    // An address that starts no block is refused at once; null is nothing to free.
    char host[8];
    ASSERT_EQ(cudaMallocAsync(&a, 16, s), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(host, s), cudaErrorInvalidDevicePointer);
    // Pointing into a live block is not enough: one byte past its start is refused, and at the
    // call itself, unlike the double free above.
    EXPECT_EQ(cudaFreeAsync(static_cast<char*>(a) + 1, s), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFreeAsync(nullptr, s), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(a, s), cudaSuccess);
    // The cast gives the null its void** type. With nowhere to store the address, the call is
    // refused as an invalid value.
    EXPECT_EQ(cudaMallocAsync(static_cast<void**>(nullptr), 8, s), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(HostGpuStreams, AFreeWaitsForTheWorkThatMayStillUseTheBlock) {
    hostgpu::defer_streams(true);
    const stream_handle s;
    constexpr int n = 100;
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int) * n), cudaSuccess);
    std::vector<int> back(n, -1);
    ASSERT_EQ(hostgpu::launch_grid_stride(s, iota_kf, dim3(1), dim3(32), d, n, 3), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), d, sizeof(int) * n, cudaMemcpyDeviceToHost, s), cudaSuccess);
    // Runs the pending fill and copy before releasing the block, so afterwards nothing is pending
    // and the host buffer is complete. Releasing first would let both use memory that is gone.
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(hostgpu::pending_operations(), 0u);
    EXPECT_EQ(back, iota(n, 3));
}

TEST_F(HostGpuStreams, FaultHooksReachTheStreamOrderedCalls) {
    for (const bool deferred : {false, true}) {
        hostgpu::defer_streams(deferred);
        const stream_handle s;
        const device_ints d(4);
        const int values[4] = {1, 2, 3, 4};
        int back[4] = {};

        // Fails the next allocation. The device_ints block was made before this, so it is
        // unaffected.
        hostgpu::fail_allocation(1);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(cudaMallocAsync(&p, 64, s), cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        // The extra one is the block of d; the failed allocation adds nothing to the count.
        EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 1);

        // The second copy and the set after it are hit: they copy nothing, and fail where the
        // host learns of them (the call itself, or the wait).
        hostgpu::fail_copy(2);
        // The argument is evaluated first, so the call under test has been made before the lambda
        // waits. Deferred, that call must succeed and the wait must fail; otherwise the call
        // itself must fail.
        const auto reported = [&](cudaError_t at_call) {
            return deferred ? at_call == cudaSuccess && cudaStreamSynchronize(s) == cudaErrorLaunchFailure
                            : at_call == cudaErrorLaunchFailure;
        };
        EXPECT_EQ(cudaMemcpyAsync(d, values, sizeof values, cudaMemcpyHostToDevice, s), cudaSuccess);
        EXPECT_TRUE(reported(cudaMemcpyAsync(back, d, sizeof back, cudaMemcpyDeviceToHost, s)));
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
        // The array still holds its initial 0 and not the 1 stored on the device, so the faulted
        // copy moved nothing.
        EXPECT_EQ(back[0], 0);
        hostgpu::fail_copy(1);
        EXPECT_TRUE(reported(cudaMemsetAsync(d, 0, sizeof back, s)));
        // Reads the buffer back after the faulted set. A 4 in the last element proves that the
        // values copied in earlier were not zeroed.
        EXPECT_EQ(cudaMemcpyAsync(back, d, sizeof back, cudaMemcpyDeviceToHost, s), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(back[3], 4) << "the faulted set wrote nothing";
        // Both armed faults have been used up, so none is left to hit the next pass.
        EXPECT_FALSE(hostgpu::fault_armed());
    }
}

TEST_F(HostGpuStreams, WithoutADeviceEveryStreamCallFailsAndRunsNothing) {
    const stream_handle s;
    const event_handle e, e2;
    const device_ints d(4);
    // Gives e2 a real record while the device is still there, so the later calls on it fail for
    // the missing device and not for an unrecorded event.
    ASSERT_EQ(cudaEventRecord(e2, s), cudaSuccess);
    hostgpu::set_device_absent(true);
    cudaStream_t made = nullptr;
    cudaEvent_t made_event = nullptr;
    int host[4] = {};
    void* p = nullptr;
    float ms = 0;
    run_log log{};
    // The calls run in row order while this table is initialised, before the loop below checks
    // anything. The destroying rows are refused too, so the handles remain valid for their
    // destructors.
    const struct {
        const char* what;
        cudaError_t got;
    } calls[] = {
        {"cudaStreamCreate", cudaStreamCreate(&made)},
        {"cudaStreamCreateWithFlags", cudaStreamCreateWithFlags(&made, cudaStreamNonBlocking)},
        {"cudaStreamSynchronize", cudaStreamSynchronize(s)},
        {"cudaStreamQuery", cudaStreamQuery(s)},
        {"cudaStreamWaitEvent", cudaStreamWaitEvent(s, e, 0)},
        {"cudaLaunchHostFunc", cudaLaunchHostFunc(s, append_fn, &log)},
        {"cudaEventCreate", cudaEventCreate(&made_event)},
        {"cudaEventCreateWithFlags", cudaEventCreateWithFlags(&made_event, cudaEventDisableTiming)},
        {"cudaEventRecord", cudaEventRecord(e, s)},
        {"cudaEventSynchronize", cudaEventSynchronize(e2)},
        {"cudaEventQuery", cudaEventQuery(e2)},
        {"cudaEventElapsedTime", cudaEventElapsedTime(&ms, e2, e2)},
        {"cudaMemcpyAsync", cudaMemcpyAsync(host, d, sizeof host, cudaMemcpyDeviceToHost, s)},
        {"cudaMemsetAsync", cudaMemsetAsync(d, 0, sizeof host, s)},
        {"cudaMemset", cudaMemset(d, 0, sizeof host)},
        {"cudaMallocAsync", cudaMallocAsync(&p, 16, s)},
        {"cudaFreeAsync", cudaFreeAsync(d, s)},
        {"launch on a stream", hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 1)},
        {"cudaStreamDestroy", cudaStreamDestroy(s)},
        {"cudaEventDestroy", cudaEventDestroy(e)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.got, cudaErrorNoDevice) << c.what;
    // The failing calls left the output arguments as they were set up.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(made_event, nullptr);
    EXPECT_EQ(p, nullptr);
    // The device must be back before the test ends, since the destructors of the streams, events
    // and block still call the runtime.
    hostgpu::set_device_absent(false);
    EXPECT_EQ(log.count, 0);
    // Neither the host function nor the launch was queued for later, so bringing the device back
    // does not run them.
    EXPECT_EQ(hostgpu::pending_operations(), 0u);
    EXPECT_EQ(hostgpu::live_blocks(), blocks_before() + 1);
}

TEST_F(HostGpuStreams, HandlesThatAreNotLiveAndBadFlagsAreRefused) {
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    // The variable keeps the old handle value after the destroy, which is what the rows for
    // destroyed streams need.
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(e), cudaSuccess);
    run_log log{};
    void* p = nullptr;
    const device_ints d(1);
    // All calls are made in row order during initialisation. The wait-flags row gets an event that
    // is not live and is still refused for its flags, so these are checked ahead of the handle.
    const struct {
        const char* what;
        cudaError_t got, want;
    } calls[] = {
        {"destroyed stream: synchronise", cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle},
        {"destroyed stream: destroy", cudaStreamDestroy(s), cudaErrorInvalidResourceHandle},
        {"destroyed stream: launch", hostgpu::launch(s, append_kf, dim3(1), dim3(1), &log, 1),
         cudaErrorInvalidResourceHandle},
        {"destroyed stream: set", cudaMemsetAsync(d, 0, 4, s), cudaErrorInvalidResourceHandle},
        {"destroyed stream: allocate", cudaMallocAsync(&p, 4, s), cudaErrorInvalidResourceHandle},
        {"the legacy stream: destroy", cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle},
        {"destroyed event: record", cudaEventRecord(e, nullptr), cudaErrorInvalidResourceHandle},
        {"destroyed event: destroy", cudaEventDestroy(e), cudaErrorInvalidResourceHandle},
        {"destroyed event: wait", cudaStreamWaitEvent(nullptr, e, 0), cudaErrorInvalidResourceHandle},
        {"stream flags", cudaStreamCreateWithFlags(&s, 2), cudaErrorInvalidValue},
        {"event flags", cudaEventCreateWithFlags(&e, 4), cudaErrorInvalidValue},
        {"wait flags", cudaStreamWaitEvent(nullptr, e, 1), cudaErrorInvalidValue},
        {"null stream out", cudaStreamCreate(nullptr), cudaErrorInvalidValue},
        {"null host function", cudaLaunchHostFunc(nullptr, nullptr, nullptr), cudaErrorInvalidValue},
        {"set outside device memory", cudaMemsetAsync(&log, 0, 4, nullptr), cudaErrorInvalidDevicePointer},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
    // The last row's error is the one found here, as a later refusal replaces an earlier one.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer) << "each refusal is recorded";
    EXPECT_EQ(log.count, 0);
}

namespace {
// sleep_for blocks for at least the given time, which gives the timing test a dependable lower
// bound of 20 ms but no upper one.
void sleep_fn(void*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
}  // namespace

TEST_F(HostGpuStreams, EventsTimeTheWorkBetweenTheirRecords) {
    hostgpu::defer_streams(true);
    const stream_handle s;
    const event_handle start, stop, untimed(cudaEventDisableTiming), unrecorded;
    float ms = -1;
    ASSERT_EQ(cudaEventRecord(start, s), cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(s, sleep_fn, nullptr), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(stop, s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed, s), cudaSuccess);
    // Both events are recorded but the records are still pending, so there are no times to
    // subtract yet.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorNotReady);
    // Runs the stream as far as the stop record, which includes the start record and the sleeping
    // host function between them.
    EXPECT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 20.0f);
    // The result is signed: swapping the events negates it, so at least 20 ms becomes at most -20
    // ms.
    EXPECT_EQ(cudaEventElapsedTime(&ms, stop, start), cudaSuccess);
    EXPECT_LE(ms, -20.0f) << "from the later record to the earlier one";
    // An event made without timing can order work but not measure it. The refusal is the same as
    // for an event that was never recorded.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, unrecorded), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, start, stop), cudaErrorInvalidValue);
    cudaGetLastError();
}

namespace {
// Carries the result out of the host function, whose signature returns nothing. Being atomic, it
// can be written and read whichever thread the function runs on.
std::atomic<cudaError_t> from_host_fn{cudaSuccess};
void calls_the_runtime_fn(void*) { from_host_fn = cudaDeviceSynchronize(); }
}  // namespace

TEST_F(HostGpuStreams, AHostFunctionThatCallsTheRuntimeIsRefused) {
    for (const bool deferred : {false, true}) {
        hostgpu::defer_streams(deferred);
        // Reset for each pass, so that the refusal seen in the first cannot pass for one in the
        // second.
        from_host_fn = cudaSuccess;
        ASSERT_EQ(cudaLaunchHostFunc(nullptr, calls_the_runtime_fn, nullptr), cudaSuccess);
        // Succeeds although the call made inside was refused: that error goes to the host function
        // and does not become an error of the stream's work.
        EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        EXPECT_EQ(from_host_fn, cudaErrorNotPermitted);
    }
}

TEST_F(HostGpuStreams, HostThreadsOnTheirOwnStreamsEachSeeTheirOwnWorkDone) {
    // Each thread fills its buffer on its stream, copies it to a second buffer on a second
    // stream after an event, and reads it back; deferred and not, with waits from all threads.
    constexpr int threads = 4, rounds = 20, n = 3000;
    for (const bool deferred : {false, true}) {
        hostgpu::defer_streams(deferred);
        // Counts failed workers. It is atomic because several threads may increment it at the same
        // time.
        std::atomic<int> wrong{0};
        const auto worker = [&](int k) {
            cudaStream_t a = nullptr, b = nullptr;
            cudaEvent_t e = nullptr;
            int *d = nullptr, *copy = nullptr;
            // Each step runs just when those before it succeeded, so ok ends up false at the first
            // failure and later calls never see a handle that was not made.
            bool ok = cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking) == cudaSuccess &&
                      cudaStreamCreate(&b) == cudaSuccess && cudaEventCreate(&e) == cudaSuccess &&
                      cudaMalloc(&d, sizeof(int) * n) == cudaSuccess &&
                      cudaMallocAsync(&copy, sizeof(int) * n, b) == cudaSuccess;
            std::vector<int> back(n);
            for (int round = 0; ok && round < rounds; ++round) {
                // Distinct for every thread and round, as round stays below 1000: thread 2 in
                // round 5 starts at 2005. Data left from another round or taken from another
                // thread's buffer therefore fails the comparison.
                const int first = 1000 * k + round;
                // Stream a is never synchronised here. The wait on b reaches the fill through the
                // event, and each round records the same event anew before b waits on it.
                ok = hostgpu::launch_grid_stride(a, iota_kf, dim3(4), dim3(64), d, n, first) == cudaSuccess &&
                     cudaEventRecord(e, a) == cudaSuccess && cudaStreamWaitEvent(b, e, 0) == cudaSuccess &&
                     cudaMemcpyAsync(copy, d, sizeof(int) * n, cudaMemcpyDeviceToDevice, b) == cudaSuccess &&
                     cudaMemcpyAsync(back.data(), copy, sizeof(int) * n, cudaMemcpyDeviceToHost, b) == cudaSuccess &&
                     cudaStreamSynchronize(b) == cudaSuccess && back == iota(n, first);
            }
            // The copy buffer's free is enqueued on b while b still exists, and destroying b runs
            // it. The source buffer is freed last, after both streams that used it are gone.
            ok = ok && cudaFreeAsync(copy, b) == cudaSuccess && cudaStreamDestroy(b) == cudaSuccess &&
                 cudaStreamDestroy(a) == cudaSuccess && cudaEventDestroy(e) == cudaSuccess &&
                 cudaFree(d) == cudaSuccess;
            if (!ok) ++wrong;
        };
        std::vector<std::thread> pool;
        pool.reserve(threads);
        // The index is passed by value, while the worker reaches wrong by reference. All threads
        // must be joined before this pass ends and takes that counter with it.
        for (int k = 0; k < threads; ++k) pool.emplace_back(worker, k);
        for (std::thread& t : pool) t.join();
        EXPECT_EQ(wrong, 0) << (deferred ? "deferred" : "at once");
    }
}
