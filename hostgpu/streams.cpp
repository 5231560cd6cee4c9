// hostgpu: the streams and events that order device work, the engine that runs it, and their
// runtime calls.
#include "internal.hpp"

#include <optional>
#include <utility>

// Per thread, because a host function runs on whichever thread is draining the streams at that
// moment.
thread_local bool hostgpu::detail::running_host_fn = false;

namespace hostgpu {
namespace detail {

// The one device state of the process, made on first use. Its mutex guards the streams, the events
// and the turn.
device_state& device() {
    static device_state d;
    return d;
}

namespace {

// While set, submit() only queues work that is not blocking; a later wait, or a submission that
// runs at once, carries it out.
std::atomic<bool> deferred{false};

// The device's turn, held for the lifetime of the scope; waits for it under `lock`.
class device_turn {
public:
    explicit device_turn(device_lock& lock) {
        // The mutex is released while work runs, so the turn is what keeps a second thread from
        // draining queues at the same time. Waiting here releases the mutex too: whatever the
        // caller looked up before may have changed afterwards.
        device().turn_free.wait(lock, [] { return !device().turn_taken; });
        device().turn_taken = true;
    }
    ~device_turn() {  // with the lock held again, also when work threw
        device().turn_taken = false;
        // Waking one waiter is enough, since only one can take the turn.
        device().turn_free.notify_one();
    }
    device_turn(const device_turn&) = delete;
    device_turn& operator=(const device_turn&) = delete;
};

// Releases the lock for the lifetime of the scope.
class unlocked_scope {
public:
    // The lock must be held on entry and is held again on exit, also when the work throws. Stream
    // and event state can change in between.
    explicit unlocked_scope(device_lock& lock) : lock_(lock) { lock_.unlock(); }
    ~unlocked_scope() { lock_.lock(); }
    unlocked_scope(const unlocked_scope&) = delete;
    unlocked_scope& operator=(const unlocked_scope&) = delete;

private:
    device_lock& lock_;
};

// Counts the stream's front operation as run when the scope ends, also when its work threw.
struct count_completion {
    hostgpu_stream& stream;
    ~count_completion() { ++stream.completed; }
};

// Declared ahead because the two call each other: running an operation first completes the points
// it follows, which may lie on other streams.
void complete(device_lock& lock, hostgpu_stream& s, std::uint64_t seq);

// Runs the stream's next operation, after the points it follows, and returns its work's result.
// The caller holds the turn.
cudaError_t run_front(device_lock& lock, hostgpu_stream& s) {
    // By index: the queue may grow while the lock is released, which leaves its front in place.
    for (std::size_t i = 0; i < s.queue.front().after.size(); ++i) {
        // A copy, which keeps the other stream alive while the lock is released, even if it is
        // destroyed meanwhile.
        const stream_point p = s.queue.front().after[i];
        // An error of that work stays with its own stream; it neither stops this operation nor
        // becomes its result.
        complete(lock, *p.stream, p.seq);
    }
    // Taken out of the queue before it runs, so the front is gone even if the work throws.
    std::function<cudaError_t()> work = std::move(s.queue.front().work);
    s.queue.pop_front();
    // Declared before the unlock, so it is destroyed after the lock is taken back and the count
    // changes under the lock. Without the count after a throw, complete() would look for an
    // operation that has already left the queue.
    const count_completion counted{s};
    const unlocked_scope unlocked(lock);
    // Declared after the unlock, so that what the work holds is released before the lock is taken.
    const std::function<cudaError_t()> running = std::move(work);
    return running();
}

// Runs the stream's operations up to its seq-th, keeping the first error for the stream's next
// wait. The caller holds the turn.
void complete(device_lock& lock, hostgpu_stream& s, std::uint64_t seq) {
    // Operations are numbered from 1 as they are queued, and `completed` is the number of the last
    // one run. With 3 completed and seq 5, operations 4 and 5 run and a queued 6 stays; a point
    // already passed runs nothing.
    while (s.completed < seq) {
        const cudaError_t error = run_front(lock, s);
        // Later errors are dropped until a wait has taken the first one.
        if (error != cudaSuccess && s.pending_error == cudaSuccess) s.pending_error = error;
    }
}

// Marks the calling thread as running a host function for the lifetime of the scope.
class host_fn_scope {
public:
    host_fn_scope() { running_host_fn = true; }
    ~host_fn_scope() { running_host_fn = false; }
    host_fn_scope(const host_fn_scope&) = delete;
    host_fn_scope& operator=(const host_fn_scope&) = delete;
};

cudaError_t create_stream(cudaStream_t* stream, bool blocking) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (stream == nullptr) return fail(cudaErrorInvalidValue);
    auto s = std::make_shared<hostgpu_stream>(blocking);
    device_lock lock(device().mutex);
    *stream = s.get();
    // std::move is only a cast, so s.get() still reads the full pointer whichever argument is
    // evaluated first. The map then owns the stream, and the handle is its plain address.
    device().streams.emplace(s.get(), std::move(s));
    return cudaSuccess;
}

cudaError_t create_event(cudaEvent_t* event, bool timing) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (event == nullptr) return fail(cudaErrorInvalidValue);
    auto e = std::make_shared<hostgpu_event>(timing);
    device_lock lock(device().mutex);
    *event = e.get();
    device().events.emplace(e.get(), std::move(e));
    return cudaSuccess;
}

// The refusal of a wait for, or a query of, a stream that captures, or of the legacy stream while a
// blocking stream captures. Under the lock.
cudaError_t refuse_wait_during_capture(hostgpu_stream& s) {
    if (const cudaError_t refused = refuse_capturing(s)) return refused;
    return refuse_legacy_during_capture(s);
}

// The answer of a query: cudaErrorNotReady, not recorded, while `ready` is false and this query is
// not the second about the same work (whose `answered` mark it then sets); else the wait's.
cudaError_t answer_query(device_lock& lock, bool ready, std::uint64_t work_mark, std::uint64_t& answered,
                         const stream_point& wait) {
    // Lets a polling loop end while streams are deferred. With 5 operations queued, the first
    // query marks 5 and says not ready; the second finds the mark and runs the work. If a sixth is
    // queued in between, the mark no longer matches and the query says not ready once more.
    if (!ready && answered != work_mark) {
        answered = work_mark;
        return cudaErrorNotReady;
    }
    return result(wait_for(lock, wait));
}

}  // namespace

cudaError_t wait_for(device_lock& lock, const stream_point& p) {
    const device_turn turn(lock);
    complete(lock, *p.stream, p.seq);
    // Taking the error clears it, so a failure is reported by one wait only. It may come from an
    // operation earlier than the point waited for.
    return std::exchange(p.stream->pending_error, cudaSuccess);
}

void complete_all(device_lock& lock) {
    bool pending = false;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) { pending = pending || !s->idle(); });
    // With nothing queued there is no need to wait for the turn.
    if (!pending) return;
    const device_turn turn(lock);
    // The points are gathered before any work runs, because running it releases the lock and other
    // threads may then add or remove streams. Operations queued after this moment are not waited
    // for. Errors stay pending on their streams.
    std::vector<stream_point> points;
    device().for_each_stream([&](const std::shared_ptr<hostgpu_stream>& s) { points.push_back({s, s->enqueued}); });
    for (const stream_point& p : points) complete(lock, *p.stream, p.seq);
}

cudaError_t submit(cudaStream_t handle, std::function<cudaError_t()> work, std::vector<stream_point> after,
                   bool blocking_call, stream_point* at) {
    // Checked before anything is locked: device work runs while its thread holds the turn, so
    // waiting for the turn here would never end.
    if (inside_device_work()) return cudaErrorNotPermitted;
    device_state& d = device();
    device_lock lock(d.mutex);
    const bool run_now = blocking_call || !deferred;
    // Taken before the stream is looked up, since the wait releases the lock and the stream could
    // be destroyed meanwhile. Declared after the lock, so that the turn is given back while the
    // lock is still held.
    std::optional<device_turn> turn;
    if (run_now) turn.emplace(lock);
    const std::shared_ptr<hostgpu_stream> s = d.find(handle);
    if (s == nullptr) return cudaErrorInvalidResourceHandle;
    // Captured work goes to the capture and gets no number in the queue, so `at` stays unset.
    if (s->capture != nullptr) return capture_work(*s, std::move(work));
    if (const cudaError_t refused = refuse_legacy_during_capture(*s)) return refused;
    d.order_with_legacy(*s, after);
    s->queue.push_back(operation{std::move(work), std::move(after)});
    const std::uint64_t seq = ++s->enqueued;
    // Set before anything runs, so the caller learns the point even when the work fails.
    if (at != nullptr) *at = stream_point{s, seq};
    if (!run_now) return cudaSuccess;
    // Earlier operations run first and leave their errors pending. The turn is held throughout, so
    // no other thread can run this one and it is then at the front.
    complete(lock, *s, seq - 1);
    const cudaError_t own = run_front(lock, *s);
    // The operation's own error comes first. A blocking call that succeeded also reports and
    // clears an earlier pending error, as a wait does; another call leaves that error for the next
    // wait.
    return own != cudaSuccess || !blocking_call ? own : std::exchange(s->pending_error, cudaSuccess);
}

}  // namespace detail
}  // namespace hostgpu

using namespace hostgpu::detail;

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return create_stream(stream, true); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    // Unknown flag bits are refused, but with the device absent create_stream() gets to report
    // cudaErrorNoDevice instead.
    if (!device_absent && (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    return create_stream(stream, (flags & cudaStreamNonBlocking) == 0);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const auto it = device().streams.find(stream);
    if (it == device().streams.end()) return fail(cudaErrorInvalidResourceHandle);
    // Keeps the stream alive while the wait below has the lock released.
    const std::shared_ptr<hostgpu_stream> s = it->second;
    if (const cudaError_t refused = refuse_capturing(*s)) return fail(refused);
    const cudaError_t error = wait_for(lock, stream_point{s, s->enqueued});
    // Erased by key, not through `it`: another thread may have destroyed the stream during the
    // wait, which would leave the iterator dangling, while erasing a missing key does nothing.
    device().streams.erase(s.get());
    return result(error);
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (const cudaError_t refused = refuse_wait_during_capture(*s)) return fail(refused);
    // Waits for what is queued now; work that other threads add during the wait is left alone.
    return result(wait_for(lock, stream_point{s, s->enqueued}));
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_stream> s = device().find(stream);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (const cudaError_t refused = refuse_wait_during_capture(*s)) return fail(refused);
    return answer_query(lock, s->idle(), s->enqueued, s->not_ready_at, stream_point{s, s->enqueued});
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (flags != cudaEventWaitDefault) return fail(cudaErrorInvalidValue);
    std::vector<stream_point> after;
    {
        device_lock lock(device().mutex);
        const std::shared_ptr<hostgpu_event> e = device().find(event);
        const std::shared_ptr<hostgpu_stream> s = device().find(stream);
        if (e == nullptr || s == nullptr) return fail(cudaErrorInvalidResourceHandle);
        cudaError_t captured = cudaSuccess;
        // Device work skips the capture path, so that submit() below refuses the call.
        if (!inside_device_work() && wait_in_capture(*s, *e, captured)) return result(captured);
        // The point is copied now, so recording the event again later does not move this wait. An
        // event that was never recorded adds no point.
        if (e->recorded.stream != nullptr) after.push_back(e->recorded);
    }
    // An operation that does nothing but carry the point: whatever is queued on the stream after
    // it runs after the event's work too.
    return result(submit(
        stream, [] { return cudaSuccess; }, std::move(after)));
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* user_data) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (fn == nullptr) return fail(cudaErrorInvalidValue);
    // Only the pointer is kept, so what user_data points to must stay valid until the function has
    // run, which may be well after this call.
    return result(submit(stream, [fn, user_data] {
        const host_fn_scope in_host_fn;
        fn(user_data);
        return cudaSuccess;
    }));
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return create_event(event, true); }

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (!device_absent && (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0)
        return fail(cudaErrorInvalidValue);
    return create_event(event, (flags & cudaEventDisableTiming) == 0);
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (device_absent) return fail(cudaErrorNoDevice);
    device_lock lock(device().mutex);
    // Drops the map's reference without waiting. Waits already queued hold the recorded stream
    // point and do not need the event.
    if (device().events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (device_absent) return fail(cudaErrorNoDevice);
    std::shared_ptr<hostgpu_event> e;
    {
        device_lock lock(device().mutex);
        e = device().find(event);
        const std::shared_ptr<hostgpu_stream> s = device().find(stream);
        if (e == nullptr || s == nullptr) return fail(cudaErrorInvalidResourceHandle);
        if (s->capture != nullptr && !inside_device_work()) return result(record_in_capture(*e, *s));
    }
    // Each record gets a time of its own, shared with its queued operation. Recording again or
    // destroying the event before that operation runs thus leaves it a valid place to write.
    auto time = std::make_shared<steady::time_point>();
    stream_point at;
    const cudaError_t error = submit(
        stream,
        [time] {
            *time = steady::now();
            return cudaSuccess;
        },
        {}, false, &at);
    // No point means that nothing was queued, and the event keeps its previous record.
    if (at.stream != nullptr) {
        device_lock lock(device().mutex);
        e->recorded = at;
        e->time = std::move(time);
        // This count is the mark that cudaEventQuery compares, so a new record may answer not
        // ready once again.
        ++e->records;
        e->captured_in.reset();
    }
    return result(error);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> e = device().find(event);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (captured_record(*e)) return fail(cudaErrorStreamCaptureUnsupported);
    // An event that was never recorded counts as finished.
    if (e->recorded.stream == nullptr) return cudaSuccess;
    return result(wait_for(lock, e->recorded));
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    if (const cudaError_t refused = refuse_waiting_call()) return refused;
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> e = device().find(event);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    if (captured_record(*e)) return fail(cudaErrorStreamCaptureUnsupported);
    if (e->recorded.stream == nullptr) return cudaSuccess;
    // A copy, because the wait releases the lock and another thread may record the event again
    // meanwhile.
    const stream_point p = e->recorded;
    return answer_query(lock, p.stream->completed >= p.seq, e->records, e->not_ready_at, p);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (device_absent) return fail(cudaErrorNoDevice);
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    device_lock lock(device().mutex);
    const std::shared_ptr<hostgpu_event> a = device().find(start), b = device().find(end);
    const auto timed = [](const std::shared_ptr<hostgpu_event>& e) {
        return e != nullptr && e->timing && e->recorded.stream != nullptr;
    };
    // An unknown event, one made without timing and one never recorded all give the same error.
    if (!timed(a) || !timed(b)) return fail(cudaErrorInvalidResourceHandle);
    const auto ran = [](const stream_point& p) { return p.stream->completed >= p.seq; };
    // The times are read only once both operations have run, as each is written when its operation
    // runs. Not ready is returned without fail(), so it is neither recorded nor counted as a
    // refusal.
    if (!ran(a->recorded) || !ran(b->recorded)) return cudaErrorNotReady;
    *ms = std::chrono::duration<float, std::milli>(*b->time - *a->time).count();
    return cudaSuccess;
}

namespace hostgpu {

// Turning it off runs nothing by itself: queued operations stay until a wait or a later submission
// reaches them.
void defer_streams(bool on) { detail::deferred = on; }
bool streams_deferred() { return detail::deferred; }
std::size_t pending_operations() {
    detail::device_lock lock(detail::device().mutex);
    std::size_t pending = 0;
    // An operation is counted as completed when it ends, so one still running is included: 7
    // queued and 4 completed give 3.
    detail::device().for_each_stream(
        [&](const std::shared_ptr<hostgpu_stream>& s) { pending += s->enqueued - s->completed; });
    return pending;
}

}  // namespace hostgpu
