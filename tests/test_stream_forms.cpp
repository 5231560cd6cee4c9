// The stream-ordered forms of the device buffer operations and the state fills (sum, min/max,
// set-all, the xoroshiro and LCG fills), table-driven on the stand-in's deferred streams: each
// enqueues and returns with its output unwritten, gives its waiting form's bytes (and generator
// state) once the stream has run, is seen by another stream through an event, and over an error
// pending before the call enqueues nothing, changes no state and leaves the error to its owner;
// captured into a graph, each replays its waiting form's bytes at every launch.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcurandom1_dbuff.hpp>

#include "qorcu_host_faults.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using ridizur::random::xoroshiro::xs64ss_state;

namespace {

// The cases read or write this many elements. The count is odd, so work split into pieces of an
// even size leaves a partial last piece.
constexpr int input_n = 300001;  // several fill blocks; reductions on their many-thread geometry

// What a form reads and advances: device inputs of each element type, and both generators' states.
struct context {
    // The input pointers are borrowed from the fixture, which frees the blocks. Copying a context
    // therefore shares the inputs but duplicates both generator states.
    const float* in_f;
    const double* in_d;
    const int* in_i;
    // Fixed seeds give two new contexts the same starting states, which is what lets a waiting run
    // and a streamed run be compared at all.
    xs64ss_state xs{2027u};
    int seed = 15;
    // Compares the raw bytes of the xoroshiro state and the LCG seed. The input pointers are left
    // out, because the forms only read through them.
    bool same_state(const context& other) const {
        return std::memcmp(&xs, &other.xs, sizeof xs) == 0 && seed == other.seed;
    }
};

// One stream-ordered form beside its waiting form, both writing `out_bytes` of device memory.
struct stream_case {
    // The pending-error test builds its expected line from this, so it must match the printed
    // prefix exactly. It is not a unique key: the five xoroshiro fills share one name, and so do
    // the set-all cases.
    std::string name;  // as the form prints it
    std::size_t out_bytes;
    std::function<void(context&, void*)> waiting;  // the waiting form, its result stored at out
    // Returns the form's own result code, which the tests check before they trust the output
    // bytes.
    std::function<int(context&, void*, cudaStream_t)> on_stream;
};

// The waiting form's scalar result, copied to the device output.
template <class T>
void store(void* out, T value) {
    // ASSERT_EQ needs a function returning void. A failure here is recorded but leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(cudaMemcpy(out, &value, sizeof value, cudaMemcpyHostToDevice), cudaSuccess);
}

// Picks the input whose element type is T at compile time. Float, double and int are the types a
// context holds an input for.
template <class T>
const T* input_of(const context& c) {
    if constexpr (std::is_same_v<T, float>) return c.in_f;
    if constexpr (std::is_same_v<T, double>) return c.in_d;
    if constexpr (std::is_same_v<T, int>) return c.in_i;
}

// Adds four cases for T: sum, min/max and two set-alls. The set-alls ignore the context, so their
// state checks simply confirm that nothing moved.
template <class T>
void add_reductions(std::vector<stream_case>& cases) {
    // The lambdas below capture this by value, since the table entries outlive the call that
    // builds them.
    const auto t = [](void* out) { return static_cast<T*>(out); };
    cases.push_back(
        {"qorcu::dbuff_sum", sizeof(T), [](context& c, void* out) { store(out, dbuff_sum(input_of<T>(c), input_n)); },
         [=](context& c, void* out, cudaStream_t s) { return dbuff_sum(input_of<T>(c), input_n, t(out), s); }});
    // The output is two T side by side, the minimum first: for float, bytes 0 to 3 hold the
    // minimum and 4 to 7 the maximum. The waiting form returns both to the host, so they are
    // packed in that order before the copy.
    cases.push_back({"qorcu::dbuff_minmax", 2 * sizeof(T),
                     [](context& c, void* out) {
                         T lo = T(0), hi = T(0);
                         dbuff_minmax(input_of<T>(c), input_n, &lo, &hi);
                         const T both[2] = {lo, hi};
                         ASSERT_EQ(cudaMemcpy(out, both, sizeof both, cudaMemcpyHostToDevice), cudaSuccess);
                     },
                     [=](context& c, void* out, cudaStream_t s) {
                         return dbuff_minmax(input_of<T>(c), input_n, t(out), t(out) + 1, s);
                     }});
    cases.push_back({"qorcu::dbuff_setall", input_n * sizeof(T),
                     [=](context&, void* out) { dbuff_setall(t(out), input_n, T(3)); },
                     [=](context&, void* out, cudaStream_t s) { return dbuff_setall(t(out), input_n, T(3), s); }});
    // Has the same name and byte count as the case above, 300001 * 4 = 1200004 bytes for float, so
    // the trace does not tell the two apart. The value and the two extra arguments do.
    cases.push_back(
        {"qorcu::dbuff_setall", input_n * sizeof(T),
         [=](context&, void* out) { dbuff_setall(t(out), input_n, T(-2), 5, 33); },
         [=](context&, void* out, cudaStream_t s) { return dbuff_setall(t(out), input_n, T(-2), 5, 33, s); }});
}

// A fill of input_n elements of T, waiting when `stream` is null (every form takes the context's state).
template <class T, class Fill>
void add_fill(std::vector<stream_case>& cases, const std::string& name, Fill fill) {
    // One callable serves both columns and is copied into each closure. Since a null stream
    // selects the waiting overload, the streamed column must be given a real stream, as the
    // fixture's is.
    cases.push_back({name, input_n * sizeof(T),
                     [=](context& c, void* out) { fill(c, static_cast<T*>(out), cudaStream_t(nullptr)); },
                     [=](context& c, void* out, cudaStream_t s) { return fill(c, static_cast<T*>(out), s); }});
}

// A macro, because an overloaded name cannot be handed on as a plain argument. Pasting it into the
// lambda lets each branch resolve its own overload. The four fills made this way report under the
// same printed name.
#define QORCU_XOROSHIRO_FILL(T, NAME)                                                                               \
    add_fill<T>(cases, "dbuff_randf", [](context& c, T* b, cudaStream_t s) {                                        \
        return s != nullptr ? random::dbuff_##NAME(b, input_n, &c.xs, s) : random::dbuff_##NAME(b, input_n, &c.xs); \
    })
// The waiting LCG fill returns void, so the comma operator runs it and then yields qorcu_success.
// Both return statements thus have one type, which the lambda's deduced return type requires.
#define QORCU_LCG_FILL(NAME)                                                                     \
    add_fill<float>(cases, "qorcu::dbuff_rand_dpr32", [](context& c, float* b, cudaStream_t s) { \
        if (s == nullptr) return NAME(b, input_n, &c.seed, 7, 96), qorcu_success;                \
        return NAME(b, input_n, &c.seed, 7, 96, s);                                              \
    })

// Builds 19 cases: four for each of three element types, five xoroshiro fills and two LCG fills.
std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    add_reductions<float>(cases);
    add_reductions<double>(cases);
    add_reductions<int>(cases);
    QORCU_XOROSHIRO_FILL(float, randf);
    QORCU_XOROSHIRO_FILL(double, rand);
    QORCU_XOROSHIRO_FILL(float, randnf);
    QORCU_XOROSHIRO_FILL(double, randn);
    // Written out because this fill takes two bounds, -5 and 5, for which the macro has no place.
    add_fill<int>(cases, "dbuff_randf", [](context& c, int* b, cudaStream_t s) {
        return s != nullptr ? random::dbuff_randint(b, input_n, -5, 5, &c.xs, s)
                            : random::dbuff_randint(b, input_n, -5, 5, &c.xs);
    });
    QORCU_LCG_FILL(dbuff_rand_dpr32);
    QORCU_LCG_FILL(dbuff_rand_dpr32n);
    return cases;
}
#undef QORCU_XOROSHIRO_FILL
#undef QORCU_LCG_FILL

class StreamForms : public qorcu_test::fault_test {
protected:
    void SetUp() override {
        fault_test::SetUp();
        // Copies on the legacy stream do not wait for a non-blocking stream. That lets a test read
        // an output while its work is still pending, and it makes the explicit synchronizations
        // necessary.
        ASSERT_EQ(cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking), cudaSuccess);
        // Runs from -100 to about 273, so neither extreme is 0. The fractions make sums round, so
        // the byte comparison is sensitive to the order of addition.
        upload(in_f_, [](int i) { return float(i % 1009) * 0.37f - 100.0f; });
        upload(in_d_, [](int i) { return double(i % 997) * 0.71 - 300.0; });
        // Multiplying by 37 modulo the prime 2003 scatters the values over -1000 to 1002 without
        // repeats within a period: 0 gives -1000, 1 gives -963, 55 gives -968. The largest
        // product, 2002 * 37 = 74074, is far from overflow.
        upload(in_i_, [](int i) { return (i % 2003) * 37 % 2003 - 1000; });
    }
    void TearDown() override {
        // A failed ASSERT can leave a test in mid-loop with deferral still on, so it is switched
        // off before anything is destroyed or freed.
        hostgpu::defer_streams(false);
        cudaStreamDestroy(stream_);
        for (void* block : blocks_) cudaFree(block);
        fault_test::TearDown();
    }
    template <class T, class Value>
    void upload(T*& device, Value value) {
        std::vector<T> host(input_n);
        for (int i = 0; i < input_n; ++i) host[i] = value(i);
        device = static_cast<T*>(block(sizeof(T) * input_n));
        ASSERT_EQ(cudaMemcpy(device, host.data(), sizeof(T) * input_n, cudaMemcpyHostToDevice), cudaSuccess);
    }
    // A device block of `bytes` holding a pattern no form writes, freed after the test.
    void* block(std::size_t bytes) {
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, bytes), cudaSuccess);
        blocks_.push_back(p);
        EXPECT_EQ(cudaMemset(p, 0xA5, bytes), cudaSuccess);
        // A memset of device memory may return before it has run, and the fixture's stream does
        // not follow the legacy one. Without this wait the pattern could land on top of a form's
        // output.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return p;
    }
    // The bytes at a device block, copied on the legacy stream (which a non-blocking stream does not follow).
    static std::vector<unsigned char> bytes_at(const void* device, std::size_t n) {
        std::vector<unsigned char> host(n);
        EXPECT_EQ(cudaMemcpy(host.data(), device, n, cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
    context fresh() const { return context{in_f_, in_d_, in_i_}; }

    cudaStream_t stream_ = nullptr;
    float* in_f_ = nullptr;
    double* in_d_ = nullptr;
    int* in_i_ = nullptr;
    // Holds the inputs and the blocks made for each case until TearDown, so a test's memory use
    // grows with the number of cases.
    std::vector<void*> blocks_;
};

}  // namespace

TEST_F(StreamForms, UnwrittenBeforeTheWaitThenTheWaitingFormsBytesAndState) {
    for (const stream_case& form : stream_cases()) {
        SCOPED_TRACE(form.name + ", " + std::to_string(form.out_bytes) + " bytes");
        context waited = fresh(), streamed = fresh();
        void* const want = block(form.out_bytes);
        form.waiting(waited, want);
        void* const out = block(form.out_bytes);
        // A snapshot taken before the call, to compare with the same block while the work is
        // pending.
        const std::vector<unsigned char> unwritten = bytes_at(out, form.out_bytes);
        // Deferral starts only now, after the reference result and the snapshot are complete. It
        // ends at the bottom of the loop, so the next case's waiting form runs normally.
        hostgpu::defer_streams(true);
        ASSERT_EQ(form.on_stream(streamed, out, stream_), qorcu_success);
        EXPECT_TRUE(streamed.same_state(waited)) << "the state advances as the work is enqueued";
        EXPECT_GT(hostgpu::pending_operations(), 0u) << "had the call waited, its work would have run";
        EXPECT_EQ(bytes_at(out, form.out_bytes), unwritten) << "read before the stream ran";
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(bytes_at(out, form.out_bytes), bytes_at(want, form.out_bytes));
        EXPECT_EQ(hostgpu::pending_operations(), 0u) << "scratch freed in stream order too";
        hostgpu::defer_streams(false);
    }
}

TEST_F(StreamForms, ASecondStreamWaitingOnAnEventAfterTheFormSeesItsResult) {
    cudaStream_t second = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    for (const stream_case& form : stream_cases()) {
        SCOPED_TRACE(form.name);
        context waited = fresh(), streamed = fresh();
        void* const want = block(form.out_bytes);
        form.waiting(waited, want);
        void* const out = block(form.out_bytes);
        void* const copy = block(form.out_bytes);
        hostgpu::defer_streams(true);
        ASSERT_EQ(form.on_stream(streamed, out, stream_), qorcu_success);
        // The event is reused for each case. A wait refers to the latest record, so recording must
        // come after the form and before the wait.
        ASSERT_EQ(cudaEventRecord(done, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamWaitEvent(second, done), cudaSuccess);
        ASSERT_EQ(cudaMemcpyAsync(copy, out, form.out_bytes, cudaMemcpyDeviceToDevice, second), cudaSuccess);
        // Only the second stream is synchronized. The form's work on the first must therefore be
        // reached through the event, which is the sole link between the two.
        ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
        EXPECT_EQ(bytes_at(copy, form.out_bytes), bytes_at(want, form.out_bytes))
            << "the copy on the second stream ran after the form's work";
        hostgpu::defer_streams(false);
    }
    cudaEventDestroy(done);
    cudaStreamDestroy(second);
}

TEST_F(StreamForms, OverAPendingErrorNothingIsEnqueuedNoStateChangesAndTheErrorStays) {
    for (const stream_case& form : stream_cases()) {
        SCOPED_TRACE(form.name);
        context c = fresh();
        const context before = c;
        void* const out = block(form.out_bytes);
        hostgpu::defer_streams(true);
        cudaSetDevice(7);  // the caller's failed call
        // Counted after the failed call and compared as a difference, so the check does not depend
        // on the queue being empty.
        const std::size_t pending = hostgpu::pending_operations();
        const std::string printed =
            qorcu_test::capture_stdout([&] { EXPECT_EQ(form.on_stream(c, out, stream_), qorcu_failure); });
        EXPECT_EQ(hostgpu::pending_operations(), pending) << "nothing enqueued";
        EXPECT_TRUE(c.same_state(before));
        // Reading the error also clears it, so the next case's allocations and memset start
        // without it.
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << "the caller's error, still pending";
        EXPECT_EQ(printed, form.name + ": a runtime error was pending before the call (" +
                               cudaGetErrorString(cudaErrorInvalidDevice) + "); nothing enqueued\n");
        hostgpu::defer_streams(false);
    }
}

TEST_F(StreamForms, ReductionsRefuseANullOutputAndWriteZerosForAnEmptyBuffer) {
    void* const out = block(2 * sizeof(float));
    const std::string printed = qorcu_test::capture_stdout([&] {
        EXPECT_EQ(dbuff_sum(in_f_, input_n, static_cast<float*>(nullptr), stream_), qorcu_failure);
        EXPECT_EQ(dbuff_minmax(in_f_, input_n, static_cast<float*>(nullptr), static_cast<float*>(nullptr), stream_),
                  qorcu_failure);
    });
    EXPECT_EQ(printed, "qorcu::dbuff_sum error: the output is null\nqorcu::dbuff_minmax error: the output is null\n");
    float* const f = static_cast<float*>(out);
    // Covers two kinds of empty input: a null buffer with a positive count, then a real buffer
    // with count 0. The min/max call uses a count of -1 in both rounds.
    for (const float* buf : {static_cast<const float*>(nullptr), static_cast<const float*>(in_f_)}) {
        ASSERT_EQ(dbuff_sum(buf, buf == nullptr ? input_n : 0, f, stream_), qorcu_success);
        // One null output is accepted when the other is given. The sum fills the first float and
        // the maximum the second, so the two calls together account for all eight bytes.
        ASSERT_EQ(dbuff_minmax(buf, -1, static_cast<float*>(nullptr), f + 1, stream_), qorcu_success);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(bytes_at(out, 2 * sizeof(float)), std::vector<unsigned char>(2 * sizeof(float), 0))
            << "the waiting forms' 0, delivered to the device";
        // Restores the pattern, so the second round cannot pass on zeros left by the first.
        ASSERT_EQ(cudaMemset(out, 0xA5, 2 * sizeof(float)), cudaSuccess);
    }
}

TEST_F(StreamForms, CapturedIntoAGraphEachReplaysTheWaitingFormsBytesAtEveryLaunch) {
    for (const stream_case& form : stream_cases()) {
        SCOPED_TRACE(form.name + ", " + std::to_string(form.out_bytes) + " bytes");
        context waited = fresh(), captured = fresh();
        void* const want = block(form.out_bytes);
        form.waiting(waited, want);
        void* const out = block(form.out_bytes);
        cudaGraph_t graph = nullptr;
        cudaGraphExec_t exec = nullptr;
        // From here until the capture ends, work sent to the stream is recorded into the graph
        // instead of being run.
        ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
        ASSERT_EQ(form.on_stream(captured, out, stream_), qorcu_success);
        ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
        EXPECT_TRUE(captured.same_state(waited)) << "the state advances once, at the capture";
        ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
        // The executable graph is independent of the graph it was instantiated from, so the latter
        // can go before the launches.
        ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
        for (const char* launch : {"first launch", "second launch"}) {
            // Overwrites the output in stream order ahead of the launch, so the second launch
            // cannot pass on the first one's bytes. Both must match the same reference, because
            // replaying does not advance the generator.
            ASSERT_EQ(cudaMemsetAsync(out, 0xA5, form.out_bytes, stream_), cudaSuccess);
            ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess) << launch;
            ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess) << launch;
            EXPECT_EQ(bytes_at(out, form.out_bytes), bytes_at(want, form.out_bytes)) << launch;
        }
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    }
}
