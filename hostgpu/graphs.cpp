// hostgpu: stream capture into graphs, the rules a capture imposes on the other calls, and the
// graphs' runtime calls.
#include "internal.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

// Records device work as nodes of a graph body and later replays it as one operation. While a
// stream has a capture, capture_work appends its work to the shared body, and the capture's
// frontier for that stream names the nodes its next work must follow. Events carry a copy of a
// frontier from one stream to another, which is how streams join and how the origin waits on them
// again. Ending the capture moves the body into a graph handle; instantiating shares it with an
// executable graph, and launching shares it with the enqueued work. Captures, frontiers and handle
// maps are used under the device's mutex.
struct hostgpu_graph {
    std::shared_ptr<hostgpu::detail::graph_body> body;
};

struct hostgpu_graph_exec {
    std::shared_ptr<const hostgpu::detail::graph_body> body;
};

namespace hostgpu {
namespace detail {

// Runs when the last graph, executable graph or enqueued launch sharing the body lets go. A block
// is freed only if the registry still held it as owned by a graph, so one no longer listed that
// way is passed over.
graph_body::~graph_body() {
    for (void* block : blocks)
        if (registry().remove(block, block_owner::graph)) std::free(block);
}

namespace {

// Each host thread has its own value, so prohibits must run on the thread that makes the call
// under test.
thread_local cudaStreamCaptureMode thread_mode = cudaStreamCaptureModeGlobal;
// The captures begun and not ended, read without the lock by the calls that a capture may refuse.
std::atomic<std::size_t> open_captures{0};

// The live graphs and executable graphs, under the device's mutex.
struct graph_handles {
    std::map<const hostgpu_graph*, std::unique_ptr<hostgpu_graph>> graphs;
    std::map<const hostgpu_graph_exec*, std::unique_ptr<hostgpu_graph_exec>> execs;
};

graph_handles& handles() {
    static graph_handles h;
    return h;
}

bool is_mode(cudaStreamCaptureMode mode) {
    return mode == cudaStreamCaptureModeGlobal || mode == cudaStreamCaptureModeThreadLocal ||
           mode == cudaStreamCaptureModeRelaxed;
}

// True when the capture prohibits this thread's unsafe calls (see the graphs section of the header).
bool prohibits(const capture_state& c) {
    // Example: thread A begins a global capture. A call on A is prohibited whatever A's mode; a
    // call on B is prohibited while B's mode is global, but not after B switches to thread-local.
    if (c.mode == cudaStreamCaptureModeRelaxed) return false;
    return c.thread == std::this_thread::get_id() ||
           (c.mode == cudaStreamCaptureModeGlobal && thread_mode == cudaStreamCaptureModeGlobal);
}

// Ends the capture for all its streams; returns its graph's body. Under the lock.
std::shared_ptr<graph_body> end_capture(const std::shared_ptr<capture_state>& c) {
    for (const auto& member : c->frontiers) member.first->capture.reset();
    auto& open = device().captures;
    open.erase(std::remove(open.begin(), open.end(), c), open.end());
    --open_captures;
    // Leaves the capture with a null body. Events may still hold the capture, and captured_record
    // reads that null as the sign that it has ended.
    return std::move(c->body);
}

// True when every node a member stream's next work would follow precedes the origin's next work:
// every stream that joined was waited on again.
bool all_joined(const capture_state& c) {
    // Walks back from the origin's frontier through the after lists, marking the nodes reached.
    // Example: the origin adds node 0, stream B waits on it and adds node 1, so B's frontier is
    // {1}. If the origin's is still {0}, node 1 stays unmarked and the result is false; once the
    // origin waits on B's event its frontier is {0, 1} and the result is true.
    const std::vector<graph_node>& nodes = c.body->nodes;
    std::vector<bool> precedes(nodes.size(), false);
    std::vector<std::size_t> todo = c.frontiers.at(c.origin);
    while (!todo.empty()) {
        const std::size_t n = todo.back();
        todo.pop_back();
        // A node can be reached by several paths; its predecessors are expanded only once.
        if (precedes[n]) continue;
        precedes[n] = true;
        todo.insert(todo.end(), nodes[n].after.begin(), nodes[n].after.end());
    }
    for (const auto& member : c.frontiers)
        for (const std::size_t n : member.second)
            if (!precedes[n]) return false;
    return true;
}

// Adds the nodes of `more` that `frontier` lacks.
void merge(std::vector<std::size_t>& frontier, const std::vector<std::size_t>& more) {
    for (const std::size_t n : more)
        if (std::find(frontier.begin(), frontier.end(), n) == frontier.end()) frontier.push_back(n);
}

// Runs the nodes of a graph in their order; the first error ends the run.
cudaError_t run_graph(const graph_body& body) {
    // The after lists need no look here: capture_work appends a node behind those its frontier
    // names, so index order already respects the dependencies.
    for (const graph_node& node : body.nodes)
        if (const cudaError_t error = node.work()) return error;
    return cudaSuccess;
}

}  // namespace

cudaError_t capture_work(hostgpu_stream& s, std::function<cudaError_t()> work) {
    capture_state& c = *s.capture;
    if (c.invalidated) return cudaErrorStreamCaptureInvalidated;
    std::vector<std::size_t>& frontier = c.frontiers[&s];
    // The old frontier becomes the new node's predecessors, and the stream's frontier then shrinks
    // to that node alone. With three nodes present and a frontier of {0, 2}, the new node 3 gets
    // after = {0, 2} and the frontier becomes {3}.
    c.body->nodes.push_back(graph_node{std::move(work), std::move(frontier)});
    frontier = {c.body->nodes.size() - 1};
    return cudaSuccess;
}

// Expects the caller to hold the device's mutex, as cudaStreamIsCapturing does, since it walks the
// captures and marks them.
cudaError_t refuse_legacy_during_capture(const hostgpu_stream& s) {
    if (&s != device().legacy.get() || open_captures == 0) return cudaSuccess;
    cudaError_t refused = cudaSuccess;
    for (const std::shared_ptr<capture_state>& c : device().captures) {
        const auto blocking = [](const auto& member) { return member.first->blocking; };
        // The legacy stream is not ordered with non-blocking streams, so a capture made up only of
        // those is left alone.
        if (std::none_of(c->frontiers.begin(), c->frontiers.end(), blocking)) continue;
        // The loop goes on after a match, so one refused call invalidates each capture that has a
        // blocking stream.
        c->invalidated = true;
        refused = cudaErrorStreamCaptureImplicit;
    }
    return refused;
}

cudaError_t refuse_unsafe_during_capture() {
    // With no capture open, the call costs one atomic read and no lock. Otherwise the function
    // takes the mutex itself, unlike refuse_legacy_during_capture.
    if (open_captures == 0) return cudaSuccess;
    device_lock lock(device().mutex);
    cudaError_t refused = cudaSuccess;
    for (const std::shared_ptr<capture_state>& c : device().captures) {
        if (!prohibits(*c)) continue;
        c->invalidated = true;
        refused = cudaErrorStreamCaptureUnsupported;
    }
    return refused;
}

cudaError_t refuse_capturing(hostgpu_stream& s) {
    if (s.capture == nullptr) return cudaSuccess;
    s.capture->invalidated = true;
    return cudaErrorStreamCaptureUnsupported;
}

cudaError_t record_in_capture(hostgpu_event& e, hostgpu_stream& s) {
    if (s.capture->invalidated) return cudaErrorStreamCaptureInvalidated;
    e.captured_in = s.capture;
    // A copy, so work captured on the stream after this record is not part of what a later wait on
    // the event follows.
    e.captured_after = s.capture->frontiers[&s];
    e.recorded = stream_point{};  // once the capture ends, the event stands for no work
    return cudaSuccess;
}

bool captured_record(const hostgpu_event& e) { return e.captured_in != nullptr && e.captured_in->body != nullptr; }

// Returns true when the capture rules have settled the wait, with the outcome in error; false
// means neither side is capturing and the caller must make an ordinary wait.
bool wait_in_capture(hostgpu_stream& s, const hostgpu_event& e, cudaError_t& error) {
    error = cudaSuccess;
    const std::shared_ptr<capture_state>& into = s.capture;
    if (captured_record(e)) {
        const std::shared_ptr<capture_state>& from = e.captured_in;
        if (into != nullptr && into != from) {  // two captures cannot be merged
            into->invalidated = from->invalidated = true;
            error = cudaErrorStreamCaptureIsolation;
        } else if (from->invalidated) {
            error = cudaErrorStreamCaptureInvalidated;
        } else if (&s == device().legacy.get()) {
            error = cudaErrorStreamCaptureUnsupported;  // the legacy stream cannot capture
        } else {
            // From here on `into`, a reference to s.capture, is no longer null.
            if (into == nullptr) s.capture = from;  // joins the capture
            // Indexing frontiers also creates the entry of a stream that has just joined. That
            // entry is what makes all_joined check the stream and end_capture release it.
            merge(from->frontiers[&s], e.captured_after);
        }
        return true;
    }
    if (into == nullptr) return false;
    if (into->invalidated) {
        error = cudaErrorStreamCaptureInvalidated;
    } else if (e.recorded.stream != nullptr) {
        into->invalidated = true;  // work outside the capture cannot be waited for from inside it
        error = cudaErrorStreamCaptureIsolation;
    }
    return true;
}

}  // namespace detail
}  // namespace hostgpu

using namespace hostgpu::detail;

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (!is_mode(mode)) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (s == device().legacy) return fail(cudaErrorStreamCaptureUnsupported);
    if (s->capture != nullptr) return fail(cudaErrorIllegalState);
    auto c = std::make_shared<capture_state>();
    c->mode = mode;
    c->thread = std::this_thread::get_id();
    c->origin = s.get();
    // The origin needs an entry even if it never captures work, because all_joined looks it up
    // with at(), which throws on a missing key.
    c->frontiers[s.get()] = {};
    s->capture = c;
    device().captures.push_back(std::move(c));
    ++open_captures;
    return cudaSuccess;
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (pGraph == nullptr) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    // A copy rather than a reference: it keeps the capture alive while end_capture clears the
    // stream's pointer and the device's list.
    const std::shared_ptr<capture_state> c = s->capture;
    if (c == nullptr) return fail(cudaErrorIllegalState);
    if (c->origin != s.get()) return fail(cudaErrorStreamCaptureUnmatched);
    if (c->mode != cudaStreamCaptureModeRelaxed && c->thread != std::this_thread::get_id())
        return fail(cudaErrorStreamCaptureWrongThread);
    *pGraph = nullptr;
    // Must come before end_capture, which moves out the body that all_joined reads. An invalidated
    // capture skips the walk, as its own error is returned first.
    const bool joined = c->invalidated || all_joined(*c);
    std::shared_ptr<graph_body> body = end_capture(c);  // a graph not made releases its blocks here
    if (c->invalidated) return fail(cudaErrorStreamCaptureInvalidated);
    if (!joined) return fail(cudaErrorStreamCaptureUnjoined);
    auto graph = std::make_unique<hostgpu_graph>(hostgpu_graph{std::move(body)});
    *pGraph = graph.get();
    // std::move is only a cast here, so get() yields the address whichever argument is evaluated
    // first; the pointer is emptied inside emplace.
    handles().graphs.emplace(graph.get(), std::move(graph));
    return cudaSuccess;
}

cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (pCaptureStatus == nullptr) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (const cudaError_t refused = refuse_legacy_during_capture(*s)) return fail(refused);
    *pCaptureStatus = s->capture == nullptr     ? cudaStreamCaptureStatusNone
                      : s->capture->invalidated ? cudaStreamCaptureStatusInvalidated
                                                : cudaStreamCaptureStatusActive;
    return cudaSuccess;
}

cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (mode == nullptr || !is_mode(*mode)) return fail(cudaErrorInvalidValue);
    // The mode was checked above, so thread_mode only takes known values; on a failed check
    // neither side changes.
    std::swap(*mode, thread_mode);
    return cudaSuccess;
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (pGraphExec == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const auto it = handles().graphs.find(graph);
    if (it == handles().graphs.end()) return fail(cudaErrorInvalidResourceHandle);
    // Shares the body instead of copying the nodes, so executable graphs of one graph run the same
    // work objects and the same captured blocks.
    auto exec = std::make_unique<hostgpu_graph_exec>(hostgpu_graph_exec{it->second->body});
    *pGraphExec = exec.get();
    handles().execs.emplace(exec.get(), std::move(exec));
    return cudaSuccess;
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    std::shared_ptr<const graph_body> body;
    {
        device_lock lock(device().mutex);
        const auto it = handles().execs.find(graphExec);
        if (it == handles().execs.end()) return fail(cudaErrorInvalidResourceHandle);
        body = it->second->body;
    }
    // The lock was dropped with the inner scope before submitting. The lambda holds its own
    // reference to the body, so destroying the executable graph meanwhile does not take the nodes
    // from a pending launch.
    return result(submit(stream, [body] { return run_graph(*body); }));
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) {
    if (device_absent) return fail(cudaErrorNoDevice);
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and any freeing of the body's blocks happens outside it.
    std::unique_ptr<hostgpu_graph_exec> gone;  // released after the lock
    device_lock lock(device().mutex);
    const auto it = handles().execs.find(graphExec);
    if (it == handles().execs.end()) return fail(cudaErrorInvalidResourceHandle);
    gone = std::move(it->second);
    handles().execs.erase(it);
    return cudaSuccess;
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
    if (device_absent) return fail(cudaErrorNoDevice);
    std::unique_ptr<hostgpu_graph> gone;  // released after the lock
    device_lock lock(device().mutex);
    const auto it = handles().graphs.find(graph);
    if (it == handles().graphs.end()) return fail(cudaErrorInvalidResourceHandle);
    // Ownership is moved out before the erase, which would otherwise destroy the graph while the
    // mutex is held.
    gone = std::move(it->second);
    handles().graphs.erase(it);
    return cudaSuccess;
}
