// The stream-ordered forms of the device buffer operations and the state fills (sum, min/max,
// set-all, the xoroshiro and LCG fills), table-driven on the stand-in's deferred streams: each
// enqueues and returns with its output unwritten, gives its waiting form's bytes (and generator
// state) once the stream has run, is seen by another stream through an event, and over an error
// pending before the call enqueues nothing, changes no state and leaves the error to its owner;
// captured into a graph, each replays its waiting form's bytes at every launch. Then the same for
// the transfers of a cuarray and the push and pull of a mirrored array, whose results are a
// device copy, a mirror or host storage rather than bytes at a given address.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray.hpp>
#include <qorculib3/qorcurarray.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcurandom1_dbuff.hpp>

#include "qorcu_array_test_support.hpp"
#include "qorcu_host_faults.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using ridizur::random::xoroshiro::xs64ss_state;

namespace {

constexpr int input_n = 300001;  // several fill blocks; reductions on their many-thread geometry

// What a form reads and advances: device inputs of each element type, and both generators' states.
struct context {
    const float* in_f;
    const double* in_d;
    const int* in_i;
    xs64ss_state xs{2027u};
    int seed = 15;
    bool same_state(const context& other) const {
        return std::memcmp(&xs, &other.xs, sizeof xs) == 0 && seed == other.seed;
    }
};

// One stream-ordered form beside its waiting form, both writing `out_bytes` of device memory.
struct stream_case {
    std::string name;  // as the form prints it
    std::size_t out_bytes;
    std::function<void(context&, void*)> waiting;  // the waiting form, its result stored at out
    std::function<int(context&, void*, cudaStream_t)> on_stream;
};

// The waiting form's scalar result, copied to the device output.
template <class T>
void store(void* out, T value) {
    ASSERT_EQ(cudaMemcpy(out, &value, sizeof value, cudaMemcpyHostToDevice), cudaSuccess);
}

template <class T>
const T* input_of(const context& c) {
    if constexpr (std::is_same_v<T, float>) return c.in_f;
    if constexpr (std::is_same_v<T, double>) return c.in_d;
    if constexpr (std::is_same_v<T, int>) return c.in_i;
}

template <class T>
void add_reductions(std::vector<stream_case>& cases) {
    const auto t = [](void* out) { return static_cast<T*>(out); };
    cases.push_back(
        {"qorcu::dbuff_sum", sizeof(T), [](context& c, void* out) { store(out, dbuff_sum(input_of<T>(c), input_n)); },
         [=](context& c, void* out, cudaStream_t s) { return dbuff_sum(input_of<T>(c), input_n, t(out), s); }});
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
    cases.push_back(
        {"qorcu::dbuff_setall", input_n * sizeof(T),
         [=](context&, void* out) { dbuff_setall(t(out), input_n, T(-2), 5, 33); },
         [=](context&, void* out, cudaStream_t s) { return dbuff_setall(t(out), input_n, T(-2), 5, 33, s); }});
}

// A fill of input_n elements of T, waiting when `stream` is null (every form takes the context's state).
template <class T, class Fill>
void add_fill(std::vector<stream_case>& cases, const std::string& name, Fill fill) {
    cases.push_back({name, input_n * sizeof(T),
                     [=](context& c, void* out) { fill(c, static_cast<T*>(out), cudaStream_t(nullptr)); },
                     [=](context& c, void* out, cudaStream_t s) { return fill(c, static_cast<T*>(out), s); }});
}

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and names, which parentheses would break
#define QORCU_XOROSHIRO_FILL(T, NAME)                                                                               \
    add_fill<T>(cases, "dbuff_randf", [](context& c, T* b, cudaStream_t s) {                                        \
        return s != nullptr ? random::dbuff_##NAME(b, input_n, &c.xs, s) : random::dbuff_##NAME(b, input_n, &c.xs); \
    })
// NOLINTEND(bugprone-macro-parentheses)
#define QORCU_LCG_FILL(NAME)                                                                     \
    add_fill<float>(cases, "qorcu::dbuff_rand_dpr32", [](context& c, float* b, cudaStream_t s) { \
        if (s == nullptr) return NAME(b, input_n, &c.seed, 7, 96), qorcu_success;                \
        return NAME(b, input_n, &c.seed, 7, 96, s);                                              \
    })

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    add_reductions<float>(cases);
    add_reductions<double>(cases);
    add_reductions<int>(cases);
    QORCU_XOROSHIRO_FILL(float, randf);
    QORCU_XOROSHIRO_FILL(double, rand);
    QORCU_XOROSHIRO_FILL(float, randnf);
    QORCU_XOROSHIRO_FILL(double, randn);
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
        ASSERT_EQ(cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking), cudaSuccess);
        upload(in_f_, [](int i) { return float(i % 1009) * 0.37f - 100.0f; });
        upload(in_d_, [](int i) { return double(i % 997) * 0.71 - 300.0; });
        upload(in_i_, [](int i) { return (i % 2003) * 37 % 2003 - 1000; });
    }
    void TearDown() override {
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
        const std::vector<unsigned char> unwritten = bytes_at(out, form.out_bytes);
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
        ASSERT_EQ(cudaEventRecord(done, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamWaitEvent(second, done), cudaSuccess);
        ASSERT_EQ(cudaMemcpyAsync(copy, out, form.out_bytes, cudaMemcpyDeviceToDevice, second), cudaSuccess);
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
        const std::size_t pending = hostgpu::pending_operations();
        const std::string printed =
            qorcu_test::capture_stdout([&] { EXPECT_EQ(form.on_stream(c, out, stream_), qorcu_failure); });
        EXPECT_EQ(hostgpu::pending_operations(), pending) << "nothing enqueued";
        EXPECT_TRUE(c.same_state(before));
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
    for (const float* buf : {static_cast<const float*>(nullptr), static_cast<const float*>(in_f_)}) {
        ASSERT_EQ(dbuff_sum(buf, buf == nullptr ? input_n : 0, f, stream_), qorcu_success);
        ASSERT_EQ(dbuff_minmax(buf, -1, static_cast<float*>(nullptr), f + 1, stream_), qorcu_success);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(bytes_at(out, 2 * sizeof(float)), std::vector<unsigned char>(2 * sizeof(float), 0))
            << "the waiting forms' 0, delivered to the device";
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
        ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
        ASSERT_EQ(form.on_stream(captured, out, stream_), qorcu_success);
        ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
        EXPECT_TRUE(captured.same_state(waited)) << "the state advances once, at the capture";
        ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
        ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
        for (const char* launch : {"first launch", "second launch"}) {
            ASSERT_EQ(cudaMemsetAsync(out, 0xA5, form.out_bytes, stream_), cudaSuccess);
            ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess) << launch;
            ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess) << launch;
            EXPECT_EQ(bytes_at(out, form.out_bytes), bytes_at(want, form.out_bytes)) << launch;
        }
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    }
}

// ---- the transfers of a cuarray ----------------------------------------------------------------

namespace {

constexpr int transfer_n = 1000;

// A host array of n elements 0.25, 1.25, ...
void make_counting(cuarray<float>& a, int n) {
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = float(i) + 0.25f;
}

// A stream form of a send, over a device copy made on the stream before (or none).
struct transfer_case {
    std::string name;  // as the form prints it
    bool earlier_copy;
    int (*send)(cuarray<float>&, cuarray<float>**, cudaStream_t);
};
const transfer_case transfer_cases[] = {
    {"cuarray::device_send", false,
     [](cuarray<float>& a, cuarray<float>** d, cudaStream_t s) { return a.device_send(d, s); }},
    {"cuarray::device_send", true,
     [](cuarray<float>& a, cuarray<float>** d, cudaStream_t s) { return a.device_send(d, s); }},
    {"cuarray::_device_send_overwrite", true,
     [](cuarray<float>& a, cuarray<float>** d, cudaStream_t s) { return a._device_send_overwrite(d, s); }},
};

// The structure and elements of a device copy, read on the legacy stream: {length, elements}.
std::pair<int, std::vector<float>> copy_at(const cuarray<float>* d) {
    const auto fields = ridizur::detail::read_device_cuarray(d);
    EXPECT_TRUE(fields.read);
    return {fields.length, qorcu_test::read_device(fields.data, fields.length)};
}

}  // namespace

TEST_F(StreamForms, TransfersEnqueueTheCopyThenGiveTheWaitingFormsCopy) {
    cuarray<float> a;
    make_counting(a, transfer_n);
    for (const transfer_case& form : transfer_cases) {
        SCOPED_TRACE(form.name + (form.earlier_copy ? " over an earlier copy" : ""));
        cuarray<float>* waited = nullptr;
        ASSERT_EQ(a.device_send(&waited), qorcu_success);
        cuarray<float> earlier;
        make_counting(earlier, 3);
        cuarray<float>* d = nullptr;
        if (form.earlier_copy) {
            ASSERT_EQ(earlier.device_send(&d, stream_), qorcu_success);
        }
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        cuarray<float>* const old = d;
        hostgpu::defer_streams(true);
        ASSERT_EQ(form.send(a, &d, stream_), qorcu_success);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d, old) << "a fresh copy";
        EXPECT_GT(hostgpu::pending_operations(), 0u) << "had the call waited, its work would have run";
        EXPECT_EQ(bytes_at(d, sizeof *d), std::vector<unsigned char>(sizeof *d, 0xA5)) << "structure written early";
        if (old != nullptr) {
            EXPECT_TRUE(hostgpu::is_device_range(old, sizeof *old)) << "released before its turn";
        }
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(copy_at(d), copy_at(waited));
        if (old != nullptr) {
            EXPECT_FALSE(hostgpu::is_device_range(old, sizeof *old)) << "the earlier copy is kept";
        }
        // The stream form's release: at once for the caller, in the stream's order for the device.
        ASSERT_EQ(a.device_free(&d, stream_), qorcu_success);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(hostgpu::pending_operations(), 1u);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        hostgpu::defer_streams(false);
        EXPECT_EQ(a.device_free(&waited), qorcu_success);
    }
}

TEST_F(StreamForms, TheWaitingFormsUpdateAndReleaseACopyMadeOnAStream) {
    cuarray<float> a, b;
    make_counting(a, transfer_n);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    cuarray<float>* const made = d;
    b.resize(transfer_n);  // zeros, of the same length: copied in place
    ASSERT_EQ(b.device_send(&d), qorcu_success);
    EXPECT_EQ(d, made);
    EXPECT_EQ(copy_at(d).second, std::vector<float>(transfer_n, 0.0f));
    EXPECT_EQ(a.device_free(&d), qorcu_success);  // one block: the fixture sees no block left
    EXPECT_EQ(d, nullptr);
}

TEST_F(StreamForms, ASecondStreamWaitingOnAnEventAfterATransferSeesTheCopy) {
    cudaStream_t second = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    cuarray<float> a;
    make_counting(a, transfer_n);
    float* const out = static_cast<float*>(block(sizeof(float) * transfer_n));
    cuarray<float>* d = nullptr;
    hostgpu::defer_streams(true);
    ASSERT_EQ(a.device_send(&d, stream_), qorcu_success);
    ASSERT_EQ(cudaEventRecord(done, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(second, done), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(out, ridizur::detail::elements_after(d), sizeof(float) * transfer_n,
                              cudaMemcpyDeviceToDevice, second),
              cudaSuccess);
    ASSERT_EQ(a.device_free(&d, second), qorcu_success);  // after the copy read it
    ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    EXPECT_EQ(qorcu_test::read_device(out, transfer_n), std::vector<float>(a.data, a.data + transfer_n));
    hostgpu::defer_streams(false);
    cudaEventDestroy(done);
    cudaStreamDestroy(second);
}

TEST_F(StreamForms, TransfersOverAPendingErrorEnqueueNothingAndKeepTheCopy) {
    cuarray<float> a;
    make_counting(a, transfer_n);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    cuarray<float>* const made = d;
    const struct {
        const char* name;
        int (*call)(cuarray<float>&, cuarray<float>**, cudaStream_t);
    } forms[] = {
        {"cuarray::device_send", transfer_cases[0].send},
        {"cuarray::_device_send_overwrite", transfer_cases[2].send},
        {"cuarray::device_free",
         [](cuarray<float>& h, cuarray<float>** p, cudaStream_t s) { return h.device_free(p, s); }},
    };
    hostgpu::defer_streams(true);
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        cudaSetDevice(7);  // the caller's failed call
        const std::size_t pending = hostgpu::pending_operations(), live = hostgpu::live_blocks();
        const std::string printed =
            qorcu_test::capture_stdout([&] { EXPECT_EQ(form.call(a, &d, stream_), qorcu_failure); });
        EXPECT_EQ(hostgpu::pending_operations(), pending) << "nothing enqueued";
        EXPECT_EQ(hostgpu::live_blocks(), live) << "nothing allocated";
        EXPECT_EQ(d, made);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << "the caller's error, still pending";
        EXPECT_EQ(printed, std::string(form.name) + ": a runtime error was pending before the call (" +
                               cudaGetErrorString(cudaErrorInvalidDevice) + "); nothing enqueued\n");
    }
    hostgpu::defer_streams(false);
    EXPECT_EQ(a.device_free(&d, stream_), qorcu_success);
    EXPECT_EQ(a.device_free(static_cast<cuarray<float>**>(nullptr), stream_), qorcu_meh);
    EXPECT_EQ(a.device_send(static_cast<cuarray<float>**>(nullptr), stream_), qorcu_failure);
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
}

TEST_F(StreamForms, ATransferCapturedIntoAGraphReplaysTheCopyAtEveryLaunch) {
    cuarray<float> a;
    make_counting(a, transfer_n);
    float* const out = static_cast<float*>(block(sizeof(float) * transfer_n));
    cuarray<float>* d = nullptr;
    cudaGraph_t graph = nullptr;
    cudaGraphExec_t exec = nullptr;
    // The copy, read out by a copy of the caller's and released, all inside the graph.
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(a.device_send(&d, stream_), qorcu_success);
    ASSERT_EQ(cudaMemcpyAsync(out, ridizur::detail::elements_after(d), sizeof(float) * transfer_n,
                              cudaMemcpyDeviceToDevice, stream_),
              cudaSuccess);
    ASSERT_EQ(a.device_free(&d, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    for (const char* launch : {"first launch", "second launch"}) {
        ASSERT_EQ(cudaMemsetAsync(out, 0xA5, sizeof(float) * transfer_n, stream_), cudaSuccess);
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess) << launch;
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess) << launch;
        EXPECT_EQ(qorcu_test::read_device(out, transfer_n), std::vector<float>(a.data, a.data + transfer_n)) << launch;
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

// ---- the push and pull of a mirrored array ------------------------------------------------------

namespace {

// A mirrored array of 6 sub-arrays of sizes j % 3 holding 10 j + k + base, then resized so that
// a push replaces blocks (sub-array 1 grows to 4, sub-array 2 empties).
curarray<int>* reshaped_array(int base) {
    curarray<int>* q = nullptr;
    curarray_new(&q, 6);
    for (int j = 0; j < 6; ++j) {
        curarray_resize_array(q, j, j % 3);
        for (int k = 0; k < j % 3; ++k) q->hostarrays[j][k] = 10 * j + k + base;
    }
    curarray_device_new(q);
    curarray_resize_array(q, 1, 4);
    curarray_resize_array(q, 2, 0);
    return q;
}

// The counts and elements of each sub-array: of the host side, or of the mirror.
using shape_and_contents = std::pair<std::vector<int>, std::vector<std::vector<int>>>;
shape_and_contents host_contents(const curarray<int>* q) {
    shape_and_contents h;
    for (int j = 0; j < q->length; ++j) {
        h.first.push_back(q->Ns[j]);
        h.second.emplace_back(q->hostarrays[j], q->hostarrays[j] + q->Ns[j]);
    }
    return h;
}
shape_and_contents mirror_contents(const curarray<int>* q) {
    const qorcu_test::mirror_view m = qorcu_test::read_mirror(q);
    shape_and_contents h{m.counts, {}};
    for (int j = 0; j < q->length; ++j) h.second.push_back(qorcu_test::read_device(m.blocks[j], m.counts[j]));
    return h;
}

// Every element of the mirror set to its index, as the self-check's kernel does.
void write_mirror(const curarray<int>* q) {
    qorcu_launch(test_qorcurarray1_kf1, dim3(6), dim3(1), q->devptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

class MirroredStreamForms : public StreamForms {
protected:
    void TearDown() override {
        for (curarray<int>* q : arrays_) EXPECT_EQ(curarray_delete(&q), qorcu_success);
        StreamForms::TearDown();
    }
    curarray<int>* array(int base = 0) { return arrays_.emplace_back(reshaped_array(base)); }
    std::vector<curarray<int>*> arrays_;
};

}  // namespace

TEST_F(MirroredStreamForms, PushAndPullEnqueueTheirCopiesThenGiveTheWaitingFormsResults) {
    curarray<int>* const waited = array();
    curarray<int>* const streamed = array();
    ASSERT_EQ(curarray_push(waited), qorcu_success);
    const shape_and_contents mirror_before = mirror_contents(streamed);
    hostgpu::defer_streams(true);
    ASSERT_EQ(curarray_push(streamed, stream_), qorcu_success);
    EXPECT_GT(hostgpu::pending_operations(), 0u);
    EXPECT_EQ(mirror_contents(streamed), mirror_before) << "the mirror changed before the stream ran";
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(mirror_contents(streamed), mirror_contents(waited));
    EXPECT_EQ(hostgpu::pending_operations(), 0u) << "the replaced blocks released in stream order";
    hostgpu::defer_streams(false);

    write_mirror(waited);
    write_mirror(streamed);
    ASSERT_EQ(curarray_pull(waited), qorcu_success);
    const shape_and_contents host_before = host_contents(streamed);
    hostgpu::defer_streams(true);
    ASSERT_EQ(curarray_pull(streamed, stream_), qorcu_success);
    EXPECT_EQ(host_contents(streamed), host_before) << "the host changed before the stream ran";
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(host_contents(streamed), host_contents(waited));
    EXPECT_NE(host_contents(streamed), host_before);
    hostgpu::defer_streams(false);
}

TEST_F(MirroredStreamForms, AfterAStreamPushTheWaitingFormsFindTheMirrorTheyMade) {
    curarray<int>* const waited = array();
    curarray<int>* const streamed = array();
    ASSERT_EQ(curarray_push(streamed, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    for (curarray<int>* q : {waited, streamed}) {
        curarray_resize_array(q, 0, 2);
        curarray_resize_array(q, 1, 1);
        ASSERT_EQ(curarray_push(q), qorcu_success);
        write_mirror(q);
        ASSERT_EQ(curarray_pull(q), qorcu_success);
    }
    EXPECT_EQ(mirror_contents(streamed), mirror_contents(waited));
    EXPECT_EQ(host_contents(streamed), host_contents(waited));
}

TEST_F(MirroredStreamForms, APullRefusesAHostResizedSinceTheMirrorHadIt) {
    curarray<int>* const q = array();  // sub-arrays 1 and 2 resized, not pushed
    const shape_and_contents before = host_contents(q);
    hostgpu::defer_streams(true);
    const std::string printed =
        qorcu_test::capture_stdout([&] { EXPECT_EQ(curarray_pull(q, stream_), qorcu_failure); });
    EXPECT_EQ(printed, "curarray_pull: sub-array 1 has 4 elements, its mirror 1: only the waiting pull resizes\n");
    EXPECT_EQ(hostgpu::pending_operations(), 0u);
    EXPECT_EQ(host_contents(q), before);
    hostgpu::defer_streams(false);
}

TEST_F(MirroredStreamForms, ASecondStreamWaitingOnAnEventAfterAPushSeesTheMirror) {
    cudaStream_t second = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    curarray<int>* const q = array();
    int* const out = static_cast<int*>(block(4 * sizeof(int)));
    hostgpu::defer_streams(true);
    ASSERT_EQ(curarray_push(q, stream_), qorcu_success);
    ASSERT_EQ(cudaEventRecord(done, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(second, done), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(out, q->devarrays[1], 4 * sizeof(int), cudaMemcpyDeviceToDevice, second), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    EXPECT_EQ(qorcu_test::read_device(out, 4), (std::vector<int>{10, 0, 0, 0}));
    hostgpu::defer_streams(false);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    cudaEventDestroy(done);
    cudaStreamDestroy(second);
}

TEST_F(MirroredStreamForms, OverAPendingErrorPushAndPullEnqueueNothing) {
    curarray<int>* const q = array();
    ASSERT_EQ(curarray_push(q), qorcu_success);
    write_mirror(q);
    const shape_and_contents host = host_contents(q), mirror = mirror_contents(q);
    const struct {
        const char* name;
        int (*call)(curarray<int>*, cudaStream_t);
    } forms[] = {{"curarray_push", curarray_push<int>}, {"curarray_pull", curarray_pull<int>}};
    hostgpu::defer_streams(true);
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        cudaSetDevice(7);  // the caller's failed call
        const std::string printed =
            qorcu_test::capture_stdout([&] { EXPECT_EQ(form.call(q, stream_), qorcu_failure); });
        EXPECT_EQ(hostgpu::pending_operations(), 0u) << "nothing enqueued";
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << "the caller's error, still pending";
        EXPECT_EQ(printed, std::string(form.name) + ": a runtime error was pending before the call (" +
                               cudaGetErrorString(cudaErrorInvalidDevice) + "); nothing enqueued\n");
    }
    hostgpu::defer_streams(false);
    EXPECT_EQ(host_contents(q), host);
    EXPECT_EQ(mirror_contents(q), mirror);
    curarray<int> no_mirror;
    EXPECT_EQ(curarray_push(&no_mirror, stream_), qorcu_meh);
    EXPECT_EQ(curarray_pull(static_cast<curarray<int>*>(nullptr), stream_), qorcu_meh);
}

TEST_F(MirroredStreamForms, CapturedPushAndPullReplayTheirCopiesAtEveryLaunch) {
    curarray<int>* const q = array();
    ASSERT_EQ(curarray_push(q), qorcu_success);                     // the shape settled: the captured push only copies
    int* const pushed = static_cast<int*>(block(4 * sizeof(int)));  // sub-array 1 as pushed
    cudaGraph_t graph = nullptr;
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(curarray_push(q, stream_), qorcu_success);
    ASSERT_EQ(cudaMemcpyAsync(pushed, q->devarrays[1], 4 * sizeof(int), cudaMemcpyDeviceToDevice, stream_),
              cudaSuccess);
    qorcu_launch(stream_, test_qorcurarray1_kf1, dim3(6), dim3(1), q->devptr);
    ASSERT_EQ(curarray_pull(q, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    curarray<int>* const twin = array();  // the same round trip by the waiting forms
    ASSERT_EQ(curarray_push(twin), qorcu_success);
    write_mirror(twin);
    ASSERT_EQ(curarray_pull(twin), qorcu_success);
    for (const char* launch : {"first launch", "second launch"}) {
        for (int j = 0; j < q->length; ++j) std::fill(q->hostarrays[j], q->hostarrays[j] + q->Ns[j], -7);
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess) << launch;
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess) << launch;
        EXPECT_EQ(qorcu_test::read_device(pushed, 4), std::vector<int>(4, -7)) << launch;
        EXPECT_EQ(host_contents(q), host_contents(twin)) << launch;
        EXPECT_EQ(mirror_contents(q), mirror_contents(twin)) << launch;
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

TEST_F(MirroredStreamForms, APushThatWouldMakeBlocksRefusesWhileTheStreamCaptures) {
    curarray<int>* const q = array();  // resized since the mirror was made
    const shape_and_contents mirror = mirror_contents(q);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    const std::string printed =
        qorcu_test::capture_stdout([&] { EXPECT_EQ(curarray_push(q, stream_), qorcu_failure); });
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess) << "the capture is not spoilt";
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(printed,
              "curarray_push: sizes changed since the mirror had them, and blocks made while the stream "
              "captures would be the graph's\n");
    EXPECT_EQ(mirror_contents(q), mirror);
}
