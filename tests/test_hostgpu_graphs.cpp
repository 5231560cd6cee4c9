// The stand-in's stream capture and graphs: captured work runs only when its graph is launched,
// in its order, at every launch; streams join a capture through events and must be joined back;
// the calls a capture prohibits fail and invalidate it, by capture mode and thread; captured
// stream-ordered allocations belong to the graph.
#include <hostgpu/runtime.hpp>

#include "qorcu_host_faults.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorcu_test::event_handle;
using qorcu_test::stream_handle;

// The order in which work ran: each piece appends its id.
struct run_log {
    // Holds at most 64 ids, with no bounds check on append. A test must stay below that between
    // resets; those here append only a handful.
    int ids[64];
    int count;
};

// The increment is not atomic and count must already hold a valid value. Tests therefore launch it
// on a grid of one block with one thread, so a launch adds exactly one id, and they zero the log
// first.
void append_kf(run_log* log, int id) { log->ids[log->count++] = id; }

// Has the void* signature that cudaLaunchHostFunc needs. The id 100 lies outside the small ids
// given to kernels, so a host function's place in the order can be told apart.
void append_fn(void* log) { append_kf(static_cast<run_log*>(log), 100); }

// Copies just the first count entries, so leftovers in later slots never affect a comparison.
std::vector<int> ids(const run_log& log) { return std::vector<int>(log.ids, log.ids + log.count); }

// A device copy of a run_log, so that copies and sets can be captured beside the kernels.
class device_log {
public:
    // A constructor cannot use ASSERT, which returns from the function. If the allocation fails,
    // the failure is recorded and log_ keeps its null.
    device_log() { EXPECT_EQ(cudaMalloc(&log_, sizeof(run_log)), cudaSuccess); }
    ~device_log() { cudaFree(log_); }
    // Copying is ruled out because two owners would free the same block twice.
    device_log(const device_log&) = delete;
    device_log& operator=(const device_log&) = delete;
    // Lets the wrapper stand where a runtime call takes a pointer. Kernel launches spell out
    // static_cast<run_log*> instead, so that the kernel's argument is the plain pointer and not
    // the wrapper.
    operator run_log*() const { return log_; }

private:
    run_log* log_ = nullptr;
};

cudaStreamCaptureStatus status_of(cudaStream_t s) {
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    EXPECT_EQ(cudaStreamIsCapturing(s, &status), cudaSuccess);
    return status;
}

// Ends the capture on s; the executable graph of it (null, after the error `expected`).
cudaGraphExec_t end_and_instantiate(cudaStream_t s, cudaError_t expected = cudaSuccess) {
    // Stays null when ending the capture yields no graph, which is how the failing case is
    // recognised below without looking at the error again.
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamEndCapture(s, &graph), expected);
    if (graph == nullptr) return nullptr;
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph), cudaSuccess);
    // The graph can go at once because the executable graph does not depend on it. Callers own
    // just the returned handle and must destroy it.
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    return exec;
}

class HostGpuGraphs : public qorcu_test::fault_test {
protected:
    void TearDown() override {
        // The exchange call sets the thread's mode and writes the previous one back through the
        // pointer, so it needs a variable it may modify. Resetting to global keeps a mode chosen
        // by one test from reaching the next on this thread.
        cudaStreamCaptureMode global = cudaStreamCaptureModeGlobal;
        cudaThreadExchangeStreamCaptureMode(&global);
        fault_test::TearDown();
    }
};

}  // namespace

TEST_F(HostGpuGraphs, CapturedWorkRunsOnlyWhenTheGraphIsLaunchedInItsOrderAtEveryLaunch) {
    for (const bool deferred : {false, true}) {
        hostgpu::defer_streams(deferred);
        const stream_handle s;
        const device_log d;
        run_log log{};
        ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
        EXPECT_EQ(status_of(s), cudaStreamCaptureStatusActive);
        // The clearing is part of the graph, so the device log restarts from count 0 at every
        // launch. Were it done once outside, the second launch would append to the first's ids and
        // give 1, 2, 1, 2, 100.
        ASSERT_EQ(cudaMemsetAsync(d, 0, sizeof(run_log), s), cudaSuccess);
        ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), static_cast<run_log*>(d), 1), cudaSuccess);
        ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), static_cast<run_log*>(d), 2), cudaSuccess);
        // Overwrites the whole host log with the device's 1, 2; the host function then appends 100
        // to the host copy. Run the other way round, the copy would wipe out the 100.
        ASSERT_EQ(cudaMemcpyAsync(&log, d, sizeof(run_log), cudaMemcpyDeviceToHost, s), cudaSuccess);
        ASSERT_EQ(cudaLaunchHostFunc(s, append_fn, &log), cudaSuccess);
        // Holds in the deferred pass too: captured calls go to the graph and not to the stream's
        // queue.
        EXPECT_EQ(hostgpu::pending_operations(), 0u) << "captured, not enqueued";
        const cudaGraphExec_t exec = end_and_instantiate(s);
        EXPECT_EQ(status_of(s), cudaStreamCaptureStatusNone);
        EXPECT_EQ(log.count, 0) << "nothing ran while captured";
        for (int launch = 0; launch < 2; ++launch) {
            // Clears the host log so that the ids of the previous launch cannot satisfy the checks
            // on this one.
            log = run_log{};
            ASSERT_EQ(cudaGraphLaunch(exec, s), cudaSuccess);
            EXPECT_EQ(log.count, deferred ? 0 : 3) << "deferred, the launch waits for the stream's wait";
            ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
            EXPECT_EQ(ids(log), (std::vector<int>{1, 2, 100})) << "launch " << launch;
        }
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    }
}

TEST_F(HostGpuGraphs, AStreamJoinsThroughAnEventAndMustBeJoinedBack) {
    const stream_handle origin, forked;
    const event_handle fork(cudaEventDisableTiming), join(cudaEventDisableTiming);
    const device_log d;
    for (const bool joined : {true, false}) {
        // Done before the capture begins, since a plain cudaMemset during one can be refused. It
        // also removes the ids that the previous pass left in the shared device log.
        ASSERT_EQ(cudaMemset(d, 0, sizeof(run_log)), cudaSuccess);
        ASSERT_EQ(cudaStreamBeginCapture(origin, cudaStreamCaptureModeThreadLocal), cudaSuccess);
        ASSERT_EQ(hostgpu::launch(origin, append_kf, dim3(1), dim3(1), static_cast<run_log*>(d), 1), cudaSuccess);
        ASSERT_EQ(cudaEventRecord(fork, origin), cudaSuccess);
        // The refused query does not spoil the capture: in the joined pass, ending it still
        // succeeds.
        EXPECT_EQ(cudaEventQuery(fork), cudaErrorStreamCaptureUnsupported) << "a captured record is no work yet";
        EXPECT_EQ(status_of(forked), cudaStreamCaptureStatusNone);
        // Waiting on an event recorded inside the capture is what pulls the second stream in; no
        // begin call is made for it. It also orders kernel 2 after kernel 1.
        ASSERT_EQ(cudaStreamWaitEvent(forked, fork), cudaSuccess);
        EXPECT_EQ(status_of(forked), cudaStreamCaptureStatusActive) << "joined the capture";
        ASSERT_EQ(hostgpu::launch(forked, append_kf, dim3(1), dim3(1), static_cast<run_log*>(d), 2), cudaSuccess);
        cudaGraph_t none = nullptr;
        // Just the stream that began the capture may end it. The attempt is refused, yet the
        // capture goes on and accepts the work below.
        EXPECT_EQ(cudaStreamEndCapture(forked, &none), cudaErrorStreamCaptureUnmatched) << "not its origin";
        // The join event orders kernel 3 after kernel 2, so the joined graph has the single order
        // 1, 2, 3. Without it nothing leads from the forked stream back to the origin, and ending
        // the capture reports it as unjoined.
        if (joined) {
            ASSERT_EQ(cudaEventRecord(join, forked), cudaSuccess);
            ASSERT_EQ(cudaStreamWaitEvent(origin, join), cudaSuccess);
        }
        ASSERT_EQ(hostgpu::launch(origin, append_kf, dim3(1), dim3(1), static_cast<run_log*>(d), 3), cudaSuccess);
        const cudaGraphExec_t exec = end_and_instantiate(origin, joined ? cudaSuccess : cudaErrorStreamCaptureUnjoined);
        EXPECT_EQ(status_of(forked), cudaStreamCaptureStatusNone) << "the capture ended for every stream";
        // The unjoined capture gave no graph, so exec is null and there is nothing to launch or
        // destroy.
        if (!joined) continue;
        ASSERT_EQ(cudaGraphLaunch(exec, origin), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(origin), cudaSuccess);
        run_log log{};
        ASSERT_EQ(cudaMemcpy(&log, d, sizeof log, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(ids(log), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    }
    // Reading the last error also resets it, so the errors provoked on purpose above do not
    // linger.
    cudaGetLastError();
}

TEST_F(HostGpuGraphs, ACallThatTheCaptureProhibitsFailsAndInvalidatesIt) {
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 64), cudaSuccess);
    int host = 0;
    const event_handle outside(cudaEventDisableTiming);
    // Recorded before any capture begins, so a captured wait on it would depend on work that the
    // graph does not contain.
    ASSERT_EQ(cudaEventRecord(outside, cudaStreamLegacy), cudaSuccess);
    const struct {
        const char* what;
        // The rows about the legacy stream need a blocking capturing stream, since the legacy
        // stream orders itself implicitly against blocking streams. With a non-blocking one there
        // would be no such implicit dependency to refuse.
        unsigned stream_flags;
        // Uses std::function because several rows' lambdas capture block, host or outside by
        // reference, which a plain function pointer cannot hold.
        std::function<cudaError_t(cudaStream_t)> call;
        cudaError_t error;
    } rows[] = {
        {"cudaMalloc", cudaStreamNonBlocking,
         [](cudaStream_t) {
             void* p = nullptr;
             const cudaError_t error = cudaMalloc(&p, 16);
             cudaFree(p);  // nothing for the null of a refused allocation
             return error;
         },
         cudaErrorStreamCaptureUnsupported},
        {"cudaMemcpy", cudaStreamNonBlocking,
         [&](cudaStream_t) { return cudaMemcpy(&host, block, sizeof host, cudaMemcpyDeviceToHost); },
         cudaErrorStreamCaptureUnsupported},
        {"cudaMemset", cudaStreamNonBlocking, [&](cudaStream_t) { return cudaMemset(block, 0, 64); },
         cudaErrorStreamCaptureUnsupported},
        {"cudaDeviceSynchronize", cudaStreamNonBlocking, [](cudaStream_t) { return cudaDeviceSynchronize(); },
         cudaErrorStreamCaptureUnsupported},
        {"cudaStreamSynchronize", cudaStreamNonBlocking, [](cudaStream_t s) { return cudaStreamSynchronize(s); },
         cudaErrorStreamCaptureUnsupported},
        {"cudaStreamQuery", cudaStreamNonBlocking, [](cudaStream_t s) { return cudaStreamQuery(s); },
         cudaErrorStreamCaptureUnsupported},
        {"a wait on work outside the capture", cudaStreamNonBlocking,
         [&](cudaStream_t s) { return cudaStreamWaitEvent(s, outside); }, cudaErrorStreamCaptureIsolation},
        {"work on the legacy stream", cudaStreamDefault,
         [&](cudaStream_t) { return cudaMemsetAsync(block, 0, 64, cudaStreamLegacy); }, cudaErrorStreamCaptureImplicit},
        {"a wait for the legacy stream", cudaStreamDefault,
         [](cudaStream_t) { return cudaStreamSynchronize(cudaStreamLegacy); }, cudaErrorStreamCaptureImplicit},
        {"cudaFree (last: once the capture ended it frees the block)", cudaStreamNonBlocking,
         [&](cudaStream_t) { return cudaFree(block); }, cudaErrorStreamCaptureUnsupported},
    };
    // Every row gets a fresh stream, and its call is made twice: inside the capture, where it must
    // fail, and after the capture has ended, where it must succeed.
    for (const auto& row : rows) {
        const stream_handle s(row.stream_flags);
        ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
        EXPECT_EQ(row.call(s), row.error) << row.what;
        EXPECT_EQ(cudaGetLastError(), row.error) << row.what;
        EXPECT_EQ(status_of(s), cudaStreamCaptureStatusInvalidated) << row.what;
        // Once invalidated, even a call that could normally be captured is refused, with the error
        // that names the invalidation and not the original cause.
        EXPECT_EQ(cudaMemsetAsync(block, 0, 64, s), cudaErrorStreamCaptureInvalidated) << row.what;
        EXPECT_EQ(end_and_instantiate(s, cudaErrorStreamCaptureInvalidated), nullptr) << row.what;
        // Shows that the capture, and not a bad argument, caused the refusal. For the cudaFree row
        // this call really frees the block, so any row placed after it would use released memory.
        EXPECT_EQ(row.call(s), cudaSuccess) << row.what << ", once the capture ended";
        cudaGetLastError();
    }
    EXPECT_EQ(cudaFree(block), cudaErrorInvalidDevicePointer) << "the cudaFree row freed it";
    cudaGetLastError();
}

TEST_F(HostGpuGraphs, TheCaptureModeDecidesWhichThreadsMayAllocate) {
    // Whether a cudaMalloc on the capturing thread, and on another thread in the thread's mode,
    // is refused.
    const struct {
        // A capture mode belongs to the stream's capture, while other_thread is the mode that the
        // second thread sets for itself before allocating.
        cudaStreamCaptureMode capture, other_thread;
        bool refused_here, refused_there;
    } rows[] = {
        {cudaStreamCaptureModeGlobal, cudaStreamCaptureModeGlobal, true, true},
        {cudaStreamCaptureModeGlobal, cudaStreamCaptureModeRelaxed, true, false},
        {cudaStreamCaptureModeThreadLocal, cudaStreamCaptureModeGlobal, true, false},
        {cudaStreamCaptureModeRelaxed, cudaStreamCaptureModeGlobal, false, false},
    };
    // Turns a table flag into the error expected from cudaMalloc.
    const auto refused = [](bool yes) { return yes ? cudaErrorStreamCaptureUnsupported : cudaSuccess; };
    for (const auto& row : rows) {
        const stream_handle s;
        const std::string what =
            "capture mode " + std::to_string(row.capture) + ", the other thread's " + std::to_string(row.other_thread);
        ASSERT_EQ(cudaStreamBeginCapture(s, row.capture), cudaSuccess);
        cudaError_t there = cudaSuccess;
        std::thread other([&] {
            cudaStreamCaptureMode mode = row.other_thread;
            // Affects the new thread alone, so the capturing thread keeps its own mode for the
            // allocation it makes later.
            cudaThreadExchangeStreamCaptureMode(&mode);
            void* p = nullptr;
            there = cudaMalloc(&p, 16);
            cudaFree(p);
        });
        // Joining here makes it valid to read there, and puts the other thread's allocation
        // strictly before this thread's, so the status below reflects the first one by itself.
        other.join();
        EXPECT_EQ(there, refused(row.refused_there)) << what;
        EXPECT_EQ(status_of(s), row.refused_there ? cudaStreamCaptureStatusInvalidated : cudaStreamCaptureStatusActive)
            << what;
        void* p = nullptr;
        // In the first row the capture is already invalid by now, and the allocation is still
        // refused with the same error as before.
        EXPECT_EQ(cudaMalloc(&p, 16), refused(row.refused_here)) << what;
        cudaFree(p);
        // One refusal on either thread is enough to lose the graph. In this table the relaxed row
        // alone, with both flags false, yields an executable graph.
        const bool invalidated = row.refused_here || row.refused_there;
        const cudaGraphExec_t exec =
            end_and_instantiate(s, invalidated ? cudaErrorStreamCaptureInvalidated : cudaSuccess);
        if (exec != nullptr) {
            EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
        }
        cudaGetLastError();
    }
}

TEST_F(HostGpuGraphs, BeginAndEndRefuseWhatTheRuntimeRefuses) {
    const stream_handle s;
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamBeginCapture(cudaStreamLegacy, cudaStreamCaptureModeGlobal), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaStreamBeginCapture(s, static_cast<cudaStreamCaptureMode>(7)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamEndCapture(s, &graph), cudaErrorIllegalState) << "not capturing";
    ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaErrorIllegalState);
    // Refused, but not without effect: the attempt invalidates the capture, which the
    // successful-looking end further down then reports.
    EXPECT_EQ(cudaStreamDestroy(s), cudaErrorStreamCaptureUnsupported) << "a capturing stream stays";
    cudaError_t elsewhere = cudaSuccess;
    // The temporary thread is joined in the same statement, so elsewhere is written before it is
    // read. A wrong-thread end leaves the stream capturing, and this thread can still end it.
    std::thread([&] { elsewhere = cudaStreamEndCapture(s, &graph); }).join();
    EXPECT_EQ(elsewhere, cudaErrorStreamCaptureWrongThread);
    EXPECT_EQ(cudaStreamEndCapture(s, &graph), cudaErrorStreamCaptureInvalidated) << "the destroy invalidated it";
    // A relaxed capture may end on another thread; an empty graph launches and does nothing.
    ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeRelaxed), cudaSuccess);
    std::thread([&] { elsewhere = cudaStreamEndCapture(s, &graph); }).join();
    ASSERT_EQ(elsewhere, cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 1), cudaErrorInvalidValue) << "no flags";
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphLaunch(exec, s), cudaSuccess);
    // From here on the handles are tested in turn: a second destroy of the graph is refused, while
    // the executable graph keeps working until it is destroyed itself.
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGraphLaunch(exec, s), cudaSuccess) << "the executable graph outlives its graph";
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphLaunch(exec, s), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
}

TEST_F(HostGpuGraphs, ACapturedAllocationBelongsToTheGraphUntilItAndItsExecutableGraphsGo) {
    // Later counts are compared with this baseline, so blocks that were live beforehand do not
    // matter.
    const std::size_t blocks = hostgpu::live_blocks();
    const stream_handle s;
    ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
    run_log* d = nullptr;
    // The call returns a usable address during the capture. The set, kernel and copy below store
    // that address, so it must stay the same for every launch.
    ASSERT_EQ(cudaMallocAsync(&d, sizeof(run_log), s), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks + 1) << "made at once, at a fixed address";
    ASSERT_EQ(cudaMemsetAsync(d, 0, sizeof(run_log), s), cudaSuccess);
    ASSERT_EQ(hostgpu::launch(s, append_kf, dim3(1), dim3(1), d, 5), cudaSuccess);
    run_log log{};
    ASSERT_EQ(cudaMemcpyAsync(&log, d, sizeof log, cudaMemcpyDeviceToHost, s), cudaSuccess);
    // Becomes part of the graph, so a launch runs it without giving the block up. That is why a
    // second launch can use the same address and again produce a log with the single id 5.
    ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
    const cudaGraphExec_t exec = end_and_instantiate(s);
    for (int launch = 0; launch < 2; ++launch) {
        log = run_log{};
        ASSERT_EQ(cudaGraphLaunch(exec, s), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(ids(log), std::vector<int>{5}) << "launch " << launch;
    }
    EXPECT_EQ(hostgpu::live_blocks(), blocks + 1) << "the captured free is the graph's";
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidDevicePointer) << "not the program's to free";
    cudaGetLastError();
    // The helper already destroyed the graph, so this executable graph is the block's last owner
    // and the count returns to the baseline.
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), blocks);

    // An invalidated capture leaves none of its allocations behind.
    ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&d, 64, s), cudaSuccess);
    // Synchronising is prohibited here and serves to invalidate the capture, so no graph ever
    // comes to own the block.
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(end_and_instantiate(s, cudaErrorStreamCaptureInvalidated), nullptr);
    EXPECT_EQ(hostgpu::live_blocks(), blocks);
    cudaGetLastError();
}
