// The counter-based device fills' stream-ordered forms: they enqueue and return, the buffer holds
// the synchronous form's bits once the stream has run, other streams see it through an event, and
// an error pending before the call is left to its owner. On the host backend the stand-in's
// deferred mode runs stream work only when the host waits for it, as a GPU may, so that a missing
// wait shows.
#include <qorculib3/qorcuphilox.hpp>

#include "qorcu_test_support.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur::random;

namespace {

constexpr long long fill_n = 1003;  // partial groups at both ends with the offset
constexpr std::uint64_t fill_seed = 42, fill_offset = 7;

// One stream-ordered form and the synchronous form whose bits it must give, on buffers of bytes.
struct stream_form {
    std::string name;  // as the fill prints it
    std::size_t element_bytes;
    std::function<int(void*, long long, cudaStream_t)> on_stream;
    std::function<int(void*, long long)> synchronous;
};

// Both geometries of one fill: its default one and 3 x 64 (each form beside its synchronous twin).
template <class T, class Default, class Explicit>
void add_forms(std::vector<stream_form>& forms, const std::string& name, Default fill, Explicit fill_on) {
    const auto t = [](void* b) { return static_cast<T*>(b); };
    forms.push_back({name, sizeof(T), [=](void* b, long long n, cudaStream_t s) { return fill(t(b), n, s); },
                     [=](void* b, long long n) { return fill(t(b), n, nullptr); }});
    forms.push_back({name, sizeof(T), [=](void* b, long long n, cudaStream_t s) { return fill_on(t(b), n, s); },
                     [=](void* b, long long n) { return fill_on(t(b), n, nullptr); }});
}

// The default and the explicit geometry of a fill: `stream` null asks for the synchronous form.
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and names, which parentheses would break
#define QORCU_FILL_FORMS(T, NAME)                                                             \
    add_forms<T>(                                                                             \
        forms, "dbuff_philox_" #NAME,                                                         \
        [](T* b, long long n, cudaStream_t s) {                                               \
            return s != nullptr ? dbuff_philox_##NAME(b, n, fill_seed, fill_offset, s)        \
                                : dbuff_philox_##NAME(b, n, fill_seed, fill_offset);          \
        },                                                                                    \
        [](T* b, long long n, cudaStream_t s) {                                               \
            return s != nullptr ? dbuff_philox_##NAME(b, n, fill_seed, fill_offset, 3, 64, s) \
                                : dbuff_philox_##NAME(b, n, fill_seed, fill_offset, 3, 64);   \
        })
// NOLINTEND(bugprone-macro-parentheses)

// Every stream-ordered form: six fills (randint over one word and over two), two geometries each.
std::vector<stream_form> stream_forms() {
    std::vector<stream_form> forms;
    QORCU_FILL_FORMS(std::uint32_t, u32);
    QORCU_FILL_FORMS(float, randf);
    QORCU_FILL_FORMS(double, rand);
    QORCU_FILL_FORMS(float, randnf);
    QORCU_FILL_FORMS(double, randn);
    for (const int high : {6, 2000000000}) {
        add_forms<int>(
            forms, "dbuff_philox_randint",
            [high](int* b, long long n, cudaStream_t s) {
                return s != nullptr ? dbuff_philox_randint(b, n, -7, high, fill_seed, fill_offset, s)
                                    : dbuff_philox_randint(b, n, -7, high, fill_seed, fill_offset);
            },
            [high](int* b, long long n, cudaStream_t s) {
                return s != nullptr ? dbuff_philox_randint(b, n, -7, high, fill_seed, fill_offset, 3, 64, s)
                                    : dbuff_philox_randint(b, n, -7, high, fill_seed, fill_offset, 3, 64);
            });
    }
    return forms;
}
#undef QORCU_FILL_FORMS

// A device block of bytes for a form's n elements, freed at scope end.
class device_bytes {
public:
    explicit device_bytes(std::size_t bytes) : bytes_(bytes) { EXPECT_EQ(cudaMalloc(&data_, bytes), cudaSuccess); }
    ~device_bytes() { cudaFree(data_); }
    device_bytes(const device_bytes&) = delete;
    device_bytes& operator=(const device_bytes&) = delete;
    void* get() const { return data_; }
    /// The block's bytes, by a copy on the legacy stream.
    std::vector<unsigned char> read() const {
        std::vector<unsigned char> host(bytes_);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, bytes_, cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
    void set(int value) const { EXPECT_EQ(cudaMemset(data_, value, bytes_), cudaSuccess); }

private:
    void* data_ = nullptr;
    std::size_t bytes_;
};

// The synchronous form's bytes for the form's n elements.
std::vector<unsigned char> synchronous_bytes(const stream_form& form) {
    const device_bytes buf(form.element_bytes * fill_n);
    EXPECT_EQ(form.synchronous(buf.get(), fill_n), 1) << form.name;
    return buf.read();
}

// A stream made for the test and destroyed after it.
class test_stream {
public:
    explicit test_stream(unsigned flags = cudaStreamNonBlocking) {
        EXPECT_EQ(cudaStreamCreateWithFlags(&s_, flags), cudaSuccess);
    }
    ~test_stream() { cudaStreamDestroy(s_); }
    test_stream(const test_stream&) = delete;
    test_stream& operator=(const test_stream&) = delete;
    operator cudaStream_t() const { return s_; }

private:
    cudaStream_t s_ = nullptr;
};

// Deferred stream work on the host backend, for the whole test.
class PhiloxStreams : public qorcu_test::device_test {
protected:
    void SetUp() override {
        qorcu_test::device_test::SetUp();
#if !defined(QORCU_BACKEND_CUDA)
        hostgpu::defer_streams(true);
#endif
    }
    void TearDown() override {
        cudaDeviceSynchronize();  // the test's own work, run and its errors taken, before the leak check
        cudaGetLastError();
#if !defined(QORCU_BACKEND_CUDA)
        hostgpu::defer_streams(false);
#endif
        qorcu_test::device_test::TearDown();
    }
};

// Enqueued operations not yet run; the GPU does not say, so nothing is expected of it there.
void expect_pending_operations(std::size_t n, const std::string& what) {
#if !defined(QORCU_BACKEND_CUDA)
    EXPECT_EQ(hostgpu::pending_operations(), n) << what;
#else
    (void)n, (void)what;
#endif
}

}  // namespace

TEST_F(PhiloxStreams, AFillReturnsAtOnceAndGivesTheSynchronousBitsOnceTheStreamHasRun) {
    for (const stream_form& form : stream_forms()) {
        const std::vector<unsigned char> want = synchronous_bytes(form);
        const test_stream s;
        const device_bytes buf(form.element_bytes * fill_n);
        buf.set(0x5A);
        const std::vector<unsigned char> unwritten = buf.read();
        int result = 0;
        const std::string out = qorcu_test::capture_stdout([&] { result = form.on_stream(buf.get(), fill_n, s); });
        EXPECT_EQ(result, 1) << form.name;
        EXPECT_EQ(out, "") << form.name;
        expect_pending_operations(1, form.name + ": the kernel is enqueued, not run");
#if !defined(QORCU_BACKEND_CUDA)
        // The legacy stream's copy does not wait for a non-blocking stream: the fill has not run.
        EXPECT_EQ(buf.read(), unwritten) << form.name << ": written before the stream ran";
#endif
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess) << form.name;
        EXPECT_EQ(buf.read(), want) << form.name << ": not the synchronous form's bits";
    }
}

TEST_F(PhiloxStreams, AnotherStreamThatWaitsOnAnEventRecordedAfterTheFillSeesItsData) {
    for (const stream_form& form : stream_forms()) {
        const std::vector<unsigned char> want = synchronous_bytes(form);
        const std::size_t bytes = form.element_bytes * fill_n;
        const test_stream producer, consumer;
        cudaEvent_t filled = nullptr;
        ASSERT_EQ(cudaEventCreateWithFlags(&filled, cudaEventDisableTiming), cudaSuccess);
        const device_bytes buf(bytes), copy(bytes);
        ASSERT_EQ(form.on_stream(buf.get(), fill_n, producer), 1) << form.name;
        EXPECT_EQ(cudaEventRecord(filled, producer), cudaSuccess);
        EXPECT_EQ(cudaStreamWaitEvent(consumer, filled, 0), cudaSuccess);
        EXPECT_EQ(cudaMemcpyAsync(copy.get(), buf.get(), bytes, cudaMemcpyDeviceToDevice, consumer), cudaSuccess);
        // Only the consumer is waited for: its wait on the event runs the producer's fill first.
        EXPECT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
        EXPECT_EQ(copy.read(), want) << form.name;
        EXPECT_EQ(cudaEventDestroy(filled), cudaSuccess);
    }
}

#if !defined(QORCU_BACKEND_CUDA)
TEST_F(PhiloxStreams, AReadWithoutAWaitDoesNotSeeTheFill) {
    // Written to fail the comparison a careless program would make: it fills on a stream and reads
    // the buffer back with a copy that does not wait for that stream. In deferred mode the fill has
    // not run by then, as a GPU may not have run it, so the copy holds the buffer's old bytes and
    // differs from the fill's. EXPECT_NE on purpose: the test proves that the missing wait shows.
    const stream_form form = stream_forms().front();
    const std::vector<unsigned char> want = synchronous_bytes(form);
    const test_stream s;
    const device_bytes buf(form.element_bytes * fill_n);
    ASSERT_EQ(form.on_stream(buf.get(), fill_n, s), 1);
    EXPECT_NE(buf.read(), want) << "the read did not wait for the stream, yet saw the fill";
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(buf.read(), want) << "after the wait it does";
}

TEST_F(PhiloxStreams, ABlockingCopyOnTheLegacyStreamFollowsAFillOnABlockingStream) {
    const stream_form form = stream_forms().front();
    const std::vector<unsigned char> want = synchronous_bytes(form);
    const test_stream s(cudaStreamDefault);
    const device_bytes buf(form.element_bytes * fill_n);
    ASSERT_EQ(form.on_stream(buf.get(), fill_n, s), 1);
    EXPECT_EQ(buf.read(), want) << "the legacy stream's copy waits for the blocking stream's earlier work";
}

TEST_F(PhiloxStreams, ARefusedLaunchIsTheCallsOwnErrorAndEnqueuesNothing) {
    // A stream that is no longer live, and a geometry the GPU refuses: -1 with the fill's line, the
    // error reported and cleared as the call's own.
    const test_stream s;  // made first, so that it cannot take the address of the stream gone
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    const device_bytes buf(sizeof(float) * 10);
    const struct {
        std::function<int()> fill;
        cudaError_t error;
    } table[] = {
        {[&] { return dbuff_philox_randf(static_cast<float*>(buf.get()), 10, 1, 0, gone); },
         cudaErrorInvalidResourceHandle},
        {[&] { return dbuff_philox_randf(static_cast<float*>(buf.get()), 10, 1, 0, 0, 64, s); },
         cudaErrorInvalidConfiguration},
        {[&] { return dbuff_philox_randf(static_cast<float*>(buf.get()), 10, 1, 0, 1, 2048, s); },
         cudaErrorInvalidConfiguration},
    };
    for (const auto& row : table) {
        int result = 0;
        const std::string out = qorcu_test::capture_stdout([&] { result = row.fill(); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, std::string("dbuff_philox_randf: cuda error ") + cudaGetErrorString(row.error) + "\n");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported and cleared";
        expect_pending_operations(0, "nothing enqueued");
    }
}

TEST_F(PhiloxStreams, APendingErrorIsTheOnlyLineAlsoForABufferTheKernelWouldFaultOn) {
    // Nothing after the refusal on the caller's error looks at the buffer or asks for a geometry.
    const test_stream s;
    std::vector<float> host(8, 0.0f);
    void* too_much = nullptr;
    ASSERT_EQ(cudaMalloc(&too_much, SIZE_MAX), cudaErrorMemoryAllocation);
    int result = 0;
    const std::string out = qorcu_test::capture_stdout([&] { result = dbuff_philox_randf(host.data(), 8, 1, 0, s); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, std::string("dbuff_philox_randf: a runtime error was pending before the call (") +
                       cudaGetErrorString(cudaErrorMemoryAllocation) + "); nothing enqueued\n");
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(host, std::vector<float>(8, 0.0f));
}

TEST_F(PhiloxStreams, ARefusedRequestMakesNoRuntimeCall) {
    // The argument checks come first, as in the synchronous forms: with the device gone a refused
    // request or an empty one meets no runtime error.
    const test_stream s;
    hostgpu::set_device_absent(true);
    const unsigned long refusals = hostgpu::refused_calls();
    float f = 0;
    int i = 0;
    std::string out = qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_philox_randf(&f, 0, 1, 0, s), 1); });
    out += qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_philox_randf(nullptr, 4, 1, 0, s), -1); });
    out += qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_philox_randint(&i, 1, 3, 3, 1, 0, s), -1); });
    EXPECT_EQ(hostgpu::refused_calls(), refusals);
    hostgpu::set_device_absent(false);
    EXPECT_EQ(out,
              "dbuff_philox_randf: the buffer is null\ndbuff_philox_randint: high must be above low (low 3, high 3)\n");
}
#endif

TEST_F(PhiloxStreams, AnErrorPendingBeforeTheCallIsLeftToItsOwnerAndNothingIsEnqueued) {
    const test_stream s;
    for (const stream_form& form : stream_forms()) {
        const device_bytes buf(form.element_bytes * fill_n);
        buf.set(0x5A);
        const std::vector<unsigned char> untouched = buf.read();
        // The caller's own earlier call failed and left its error pending.
        void* too_much = nullptr;
        ASSERT_EQ(cudaMalloc(&too_much, SIZE_MAX), cudaErrorMemoryAllocation);
        int result = 0;
        const std::string out = qorcu_test::capture_stdout([&] { result = form.on_stream(buf.get(), fill_n, s); });
        EXPECT_EQ(result, -1) << form.name;
        EXPECT_EQ(out, form.name + ": a runtime error was pending before the call (" +
                           cudaGetErrorString(cudaErrorMemoryAllocation) + "); nothing enqueued\n");
        expect_pending_operations(0, form.name + ": nothing enqueued");
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << form.name << ": still pending, for its owner";
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(buf.read(), untouched) << form.name << ": the buffer was written";
    }
}

TEST_F(PhiloxStreams, AnEmptyRequestSucceedsWithoutLookingAtAPendingError) {
    // N = 0 makes no runtime call, in either form: the pending error is neither reported nor taken.
    const test_stream s;
    void* too_much = nullptr;
    ASSERT_EQ(cudaMalloc(&too_much, SIZE_MAX), cudaErrorMemoryAllocation);
    std::uint32_t word = 0;
    const std::string out = qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_philox_u32(&word, 0, 1, 0, s), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}
