// The device buffer entry points handed memory that a kernel would fault on: host memory, or a
// range running past the end of a live device block. The stand-in refuses each call before it
// launches, as a GPU faults on it: the entry point's GPU error line with the text of an illegal
// address, its failure result, and not a byte written. Beside them the host fills handed device
// memory, which the host of a GPU machine faults on: refused in the fill's words, as surely. And
// every fill handed a buffer not aligned for its elements, refused in the tree reductions' words.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_random_test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using namespace ridizur::random;
using qorcu_test::capture_stdout;
using xoroshiro::xs64ss_state;

namespace {

// Sets the block size: 16 * 4 = 64 bytes for float, 128 for double. The tests ask for 17 elements
// to run past the end and for 15 when they start one byte in.
constexpr int elements = 16;
// An element made of this byte is neither 0 nor 1, so a stray write of either, such as set-all's
// 1, shows up.
constexpr unsigned char pattern = 0x5A;

// One row of the tables. The call takes an untyped pointer and casts it back inside, so entries of
// different element types fit in one vector, and element_size tells a test how much memory to
// prepare.
struct entry_point {
    // Comes in three shapes: ending in "error: " for the buffer operations and LCG fills, ending
    // in "cuda error " for the other device fills, and the bare function name for host fills. The
    // tests append the rest of the expected line.
    const char* label;  // its GPU error line, up to the runtime's text
    std::size_t element_size;
    // Calls it on n elements at buf; true when it returned its failure result and left the
    // caller's state or seed as it was.
    std::function<bool(void* buf, int n)> call;
};

template <class T>
T* as(void* buf) {
    return static_cast<T*>(buf);
}

// The waiting sum can only signal failure by returning 0, which is also a possible sum, so the
// printed line is what settles that the call was refused.
template <class T>
entry_point sum_of() {
    return {"qorcu::dbuff_sum error: ", sizeof(T), [](void* b, int n) { return dbuff_sum(as<T>(b), n) == T(0); }};
}

template <class T>
entry_point minmax_of() {
    return {"qorcu::dbuff_minmax error: ", sizeof(T), [](void* b, int n) {
                // Starting from -1 means the zeros checked below must have been written by the
                // call, not left over from the initialisation.
                T lo = T(-1), hi = T(-1);
                dbuff_minmax(as<T>(b), n, &lo, &hi);
                return lo == T(0) && hi == T(0);
            }};
}

// The waiting set-all has no result to inspect, so its entry returns true, and the verdict rests
// on the printed line and the untouched memory.
template <class T>
entry_point setall_of() {
    return {"qorcu::dbuff_setall error: ", sizeof(T), [](void* b, int n) {
                dbuff_setall(as<T>(b), n, T(1), 2, 32);
                return true;
            }};
}

// Taking a function pointer fixes which overload is meant. These fills return nothing, so the
// unchanged seed is the only failure result there is to check.
entry_point lcg(void (*fill)(float*, int, int*, int, int)) {
    return {"qorcu::dbuff_rand_dpr32 error: ", sizeof(float), [fill](void* b, int n) {
                int seed = 15;
                fill(as<float>(b), n, &seed, 2, 32);
                return seed == 15;
            }};
}

// Wraps a fill that advances a xoroshiro state. The state afterwards is compared with a new one
// from the same seed, so a refusal that still advanced the generator would fail. The label is
// fixed because these fills report under one name.
template <class T>
entry_point xoroshiro_fill(const std::function<int(T*, int, xs64ss_state*)>& fill) {
    return {"dbuff_randf: cuda error ", sizeof(T), [fill](void* b, int n) {
                xs64ss_state st(3u);
                return fill(as<T>(b), n, &st) == qorcu_failure && qorcu_test::same_state(st, xs64ss_state(3u));
            }};
}
// Accepts a function name directly. With T given, the pointer type selects the right overload,
// which a std::function parameter could not do from an overloaded name.
template <class T>
entry_point xoroshiro_fill_of(int (*fill)(T*, int, xs64ss_state*)) {
    return xoroshiro_fill<T>(std::function<int(T*, int, xs64ss_state*)>(fill));
}

// The stream-ordered forms, on the legacy default stream, refused before anything is enqueued.
// The reductions write to a live device block of two elements, which the refusal leaves alone.
template <class T, class Reduce>
bool refused_reduction(Reduce reduce) {
    // The output is live device memory, so the input buffer is the only unreachable one in the
    // call.
    T* out = nullptr;
    EXPECT_EQ(cudaMalloc(&out, 2 * sizeof(T)), cudaSuccess);
    const T unset[2] = {T(-1), T(-1)};
    cudaMemcpy(out, unset, sizeof unset, cudaMemcpyHostToDevice);
    const bool refused = reduce(out) == qorcu_failure;
    // Starts from 0, not -1, so a copy back that failed could not be mistaken for an output left
    // alone.
    T back[2] = {T(0), T(0)};
    cudaMemcpy(back, out, sizeof back, cudaMemcpyDeviceToHost);
    cudaFree(out);
    return refused && back[0] == T(-1) && back[1] == T(-1);
}
// Gives the three buffer operations in their stream-ordered form. Set-all writes to the buffer
// under test and has no separate output, so its return code is enough, while the reductions go
// through refused_reduction to have their output checked as well.
template <class T>
std::vector<entry_point> reductions_on_stream() {
    return {{"qorcu::dbuff_sum error: ", sizeof(T),
             [](void* b, int n) {
                 return refused_reduction<T>([&](T* out) { return dbuff_sum(as<T>(b), n, out, cudaStream_t{}); });
             }},
            {"qorcu::dbuff_minmax error: ", sizeof(T),
             [](void* b, int n) {
                 return refused_reduction<T>(
                     [&](T* out) { return dbuff_minmax(as<T>(b), n, out, out + 1, cudaStream_t{}); });
             }},
            {"qorcu::dbuff_setall error: ", sizeof(T),
             [](void* b, int n) { return dbuff_setall(as<T>(b), n, T(1), 2, 32, cudaStream_t{}) == qorcu_failure; }}};
}
// Unlike the waiting form this one returns a code, so both the code and the unchanged seed are
// required.
entry_point lcg_on_stream(int (*fill)(float*, int, int*, int, int, cudaStream_t)) {
    return {"qorcu::dbuff_rand_dpr32 error: ", sizeof(float), [fill](void* b, int n) {
                int seed = 15;
                return fill(as<float>(b), n, &seed, 2, 32, cudaStream_t{}) == qorcu_failure && seed == 15;
            }};
}
// Binds the null stream handle and reuses the waiting form's wrapper, so both are held to the same
// checks on the result and the state.
template <class T>
entry_point xoroshiro_fill_on_stream(int (*fill)(T*, int, xs64ss_state*, cudaStream_t)) {
    return xoroshiro_fill<T>([fill](T* b, int n, xs64ss_state* st) { return fill(b, n, st, cudaStream_t{}); });
}

// These fills take the seed and offset by value, so there is no caller state to compare and -1 is
// the whole failure result. The label is a parameter because each of them prints its own name.
template <class T>
entry_point philox_fill(const char* label, int (*fill)(T*, long long, std::uint64_t, std::uint64_t)) {
    return {label, sizeof(T), [fill](void* b, int n) { return fill(as<T>(b), n, 7, 0) == -1; }};
}

// The stream-ordered form, on the legacy default stream: refused before anything is enqueued.
template <class T>
entry_point philox_stream_fill(const char* label,
                               int (*fill)(T*, long long, std::uint64_t, std::uint64_t, cudaStream_t)) {
    return {label, sizeof(T), [fill](void* b, int n) { return fill(as<T>(b), n, 7, 0, cudaStream_t{}) == -1; }};
}

// Built by a lambda that runs at once, so the vector can be const although it is assembled in
// steps. It holds 18 entries: three operations, three element types, waiting and stream-ordered.
// It stays apart from device_fills because the alignment test walks the fills alone.
const std::vector<entry_point> buffer_operations = [] {
    std::vector<entry_point> points = {
        sum_of<float>(),  sum_of<double>(),   sum_of<int>(),       minmax_of<float>(), minmax_of<double>(),
        minmax_of<int>(), setall_of<float>(), setall_of<double>(), setall_of<int>(),
    };
    // The elements of an initializer list are const, so the rows are copied into the table, not
    // moved.
    for (const auto& more :
         {reductions_on_stream<float>(), reductions_on_stream<double>(), reductions_on_stream<int>()})
        points.insert(points.end(), more.begin(), more.end());
    return points;
}();

// Waiting forms come first, then the stream-ordered ones. The casts on the LCG fills single out
// the waiting overload, which returns void. A fill that needs further arguments is wrapped in a
// lambda without captures, which converts to the function pointer philox_fill expects; this is why
// T is spelled out instead of deduced.
const std::vector<entry_point> device_fills = {
    lcg(static_cast<void (*)(float*, int, int*, int, int)>(dbuff_rand_dpr32)),
    lcg(static_cast<void (*)(float*, int, int*, int, int)>(dbuff_rand_dpr32n)),
    xoroshiro_fill_of<float>(dbuff_randf),
    xoroshiro_fill_of<double>(dbuff_rand),
    xoroshiro_fill_of<float>(dbuff_randnf),
    xoroshiro_fill_of<double>(dbuff_randn),
    xoroshiro_fill<int>([](int* b, int n, xs64ss_state* st) { return dbuff_randint(b, n, 0, 10, st); }),
    philox_fill<std::uint32_t>("dbuff_philox_u32: cuda error ", dbuff_philox_u32),
    philox_fill<float>("dbuff_philox_randf: cuda error ", dbuff_philox_randf),
    philox_fill<double>("dbuff_philox_rand: cuda error ", dbuff_philox_rand),
    philox_fill<float>("dbuff_philox_randnf: cuda error ", dbuff_philox_randnf),
    philox_fill<double>("dbuff_philox_randn: cuda error ", dbuff_philox_randn),
    philox_fill<int>("dbuff_philox_randint: cuda error ",
                     [](int* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                         // The lambda supplies the bounds and leaves the shared signature of
                         // buffer, count, seed and offset. The low bound lies below the high one,
                         // so the arguments give no other ground for refusal.
                         return dbuff_philox_randint(b, n, 0, 6, seed, offset);
                     }),
    philox_fill<std::int64_t>("dbuff_philox_randint64: cuda error ",
                              [](std::int64_t* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                                  return dbuff_philox_randint64(b, n, -3, 3, seed, offset);
                              }),
    philox_fill<float>("dbuff_philox_exponentialf: cuda error ",
                       [](float* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                           return dbuff_philox_exponentialf(b, n, 2.0f, seed, offset);
                       }),
    philox_fill<double>("dbuff_philox_exponential: cuda error ",
                        [](double* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                            return dbuff_philox_exponential(b, n, 2.0, seed, offset);
                        }),
    philox_fill<float>("dbuff_philox_lognormalf: cuda error ",
                       [](float* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                           return dbuff_philox_lognormalf(b, n, 0.0f, 1.0f, seed, offset);
                       }),
    philox_fill<double>("dbuff_philox_lognormal: cuda error ",
                        [](double* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                            return dbuff_philox_lognormal(b, n, 0.0, 1.0, seed, offset);
                        }),
    philox_fill<float>("dbuff_philox_uniformf: cuda error ",
                       [](float* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                           return dbuff_philox_uniformf(b, n, -1.0f, 1.0f, seed, offset);
                       }),
    philox_fill<double>("dbuff_philox_uniform: cuda error ",
                        [](double* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                            return dbuff_philox_uniform(b, n, -1.0, 1.0, seed, offset);
                        }),
    philox_fill<std::uint32_t>("dbuff_philox_poisson: cuda error ",
                               [](std::uint32_t* b, long long n, std::uint64_t seed, std::uint64_t offset) {
                                   return dbuff_philox_poisson(b, n, 100.0, seed, offset);
                               }),
    philox_stream_fill<std::uint32_t>("dbuff_philox_u32: cuda error ", dbuff_philox_u32),
    philox_stream_fill<float>("dbuff_philox_randf: cuda error ", dbuff_philox_randf),
    philox_stream_fill<double>("dbuff_philox_rand: cuda error ", dbuff_philox_rand),
    philox_stream_fill<float>("dbuff_philox_randnf: cuda error ", dbuff_philox_randnf),
    philox_stream_fill<double>("dbuff_philox_randn: cuda error ", dbuff_philox_randn),
    philox_stream_fill<int>("dbuff_philox_randint: cuda error ",
                            [](int* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                // Uses the same bounds as the waiting entry, so the two rows
                                // differ only in the trailing stream.
                                return dbuff_philox_randint(b, n, 0, 6, seed, offset, s);
                            }),
    philox_stream_fill<std::int64_t>(
        "dbuff_philox_randint64: cuda error ",
        [](std::int64_t* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
            return dbuff_philox_randint64(b, n, -3, 3, seed, offset, s);
        }),
    philox_stream_fill<float>("dbuff_philox_exponentialf: cuda error ",
                              [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                  return dbuff_philox_exponentialf(b, n, 2.0f, seed, offset, s);
                              }),
    philox_stream_fill<double>("dbuff_philox_exponential: cuda error ",
                               [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                   return dbuff_philox_exponential(b, n, 2.0, seed, offset, s);
                               }),
    philox_stream_fill<float>("dbuff_philox_lognormalf: cuda error ",
                              [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                  return dbuff_philox_lognormalf(b, n, 0.0f, 1.0f, seed, offset, s);
                              }),
    philox_stream_fill<double>("dbuff_philox_lognormal: cuda error ",
                               [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                   return dbuff_philox_lognormal(b, n, 0.0, 1.0, seed, offset, s);
                               }),
    philox_stream_fill<float>("dbuff_philox_uniformf: cuda error ",
                              [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                  return dbuff_philox_uniformf(b, n, -1.0f, 1.0f, seed, offset, s);
                              }),
    philox_stream_fill<double>("dbuff_philox_uniform: cuda error ",
                               [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
                                   return dbuff_philox_uniform(b, n, -1.0, 1.0, seed, offset, s);
                               }),
    philox_stream_fill<std::uint32_t>(
        "dbuff_philox_poisson: cuda error ",
        [](std::uint32_t* b, long long n, std::uint64_t seed, std::uint64_t offset, cudaStream_t s) {
            return dbuff_philox_poisson(b, n, 100.0, seed, offset, s);
        }),
    lcg_on_stream(dbuff_rand_dpr32),
    lcg_on_stream(dbuff_rand_dpr32n),
    xoroshiro_fill_on_stream<float>(dbuff_randf),
    xoroshiro_fill_on_stream<double>(dbuff_rand),
    xoroshiro_fill_on_stream<float>(dbuff_randnf),
    xoroshiro_fill_on_stream<double>(dbuff_randn),
    xoroshiro_fill<int>([](int* b, int n, xs64ss_state* st) { return dbuff_randint(b, n, 0, 10, st, cudaStream_t{}); }),
};

// The host fills, which refuse a range that shares a byte with a live device block.
template <class T>
entry_point xoroshiro_host_fill(const char* label, const std::function<int(T*, int, xs64ss_state*)>& fill) {
    // The same checks as for the device fills, but each host fill prints its own name, so the
    // label is passed in.
    return {label, sizeof(T), [fill](void* b, int n) {
                xs64ss_state st(3u);
                return fill(as<T>(b), n, &st) == -1 && qorcu_test::same_state(st, xs64ss_state(3u));
            }};
}

template <class T>
entry_point philox_host_fill(const char* label, int (*fill)(T*, long long, std::uint64_t, std::uint64_t, int)) {
    // The final argument is the worker count. Asking for 2 means the refusal is also expected when
    // the work could be divided between workers.
    return {label, sizeof(T), [fill](void* b, int n) { return fill(as<T>(b), n, 7, 0, 2) == -1; }};
}

// Holds 19 entries, five xoroshiro and fourteen philox. A bare name converts to the std::function
// parameter only while it names a single function; adding an overload would call for a cast or a
// lambda here.
const std::vector<entry_point> host_fills = {
    xoroshiro_host_fill<float>("hbuff_randf", hbuff_randf),
    xoroshiro_host_fill<double>("hbuff_rand", hbuff_rand),
    xoroshiro_host_fill<float>("hbuff_randnf", hbuff_randnf),
    xoroshiro_host_fill<double>("hbuff_randn", hbuff_randn),
    xoroshiro_host_fill<int>("hbuff_randint",
                             [](int* b, int n, xs64ss_state* st) { return hbuff_randint(b, n, 0, 10, st); }),
    philox_host_fill<std::uint32_t>("hbuff_philox_u32", hbuff_philox_u32),
    philox_host_fill<float>("hbuff_philox_randf", hbuff_philox_randf),
    philox_host_fill<double>("hbuff_philox_rand", hbuff_philox_rand),
    philox_host_fill<float>("hbuff_philox_randnf", hbuff_philox_randnf),
    philox_host_fill<double>("hbuff_philox_randn", hbuff_philox_randn),
    philox_host_fill<int>("hbuff_philox_randint",
                          [](int* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                              return hbuff_philox_randint(b, n, 0, 6, seed, offset, workers);
                          }),
    philox_host_fill<std::int64_t>(
        "hbuff_philox_randint64",
        [](std::int64_t* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
            return hbuff_philox_randint64(b, n, -3, 3, seed, offset, workers);
        }),
    philox_host_fill<float>("hbuff_philox_exponentialf",
                            [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                return hbuff_philox_exponentialf(b, n, 2.0f, seed, offset, workers);
                            }),
    philox_host_fill<double>("hbuff_philox_exponential",
                             [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                 return hbuff_philox_exponential(b, n, 2.0, seed, offset, workers);
                             }),
    philox_host_fill<float>("hbuff_philox_lognormalf",
                            [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                return hbuff_philox_lognormalf(b, n, 0.0f, 1.0f, seed, offset, workers);
                            }),
    philox_host_fill<double>("hbuff_philox_lognormal",
                             [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                 return hbuff_philox_lognormal(b, n, 0.0, 1.0, seed, offset, workers);
                             }),
    philox_host_fill<float>("hbuff_philox_uniformf",
                            [](float* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                return hbuff_philox_uniformf(b, n, -1.0f, 1.0f, seed, offset, workers);
                            }),
    philox_host_fill<double>("hbuff_philox_uniform",
                             [](double* b, long long n, std::uint64_t seed, std::uint64_t offset, int workers) {
                                 return hbuff_philox_uniform(b, n, -1.0, 1.0, seed, offset, workers);
                             }),
    philox_host_fill<std::uint32_t>(
        "hbuff_philox_poisson", [](std::uint32_t* b, long long n, std::uint64_t seed, std::uint64_t offset,
                                   int workers) { return hbuff_philox_poisson(b, n, 100.0, seed, offset, workers); }),
};

// Host memory and one live device block of `elements` elements of the entry point's type, every
// byte set to the pattern.
class sentinel_memory {
public:
    // The size of host_ is taken from bytes_, which works because bytes_ is declared first.
    // Swapping the two members would size the vector from an uninitialised value.
    explicit sentinel_memory(std::size_t element_size) : bytes_(element_size * elements), host_(bytes_, pattern) {
        EXPECT_EQ(cudaMalloc(&device_, bytes_), cudaSuccess);
        // The host vector is the source of the device contents, so both sides start out identical.
        EXPECT_EQ(cudaMemcpy(device_, host_.data(), bytes_, cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~sentinel_memory() { cudaFree(device_); }
    // A copy would hold the same device pointer and free the block a second time.
    sentinel_memory(const sentinel_memory&) = delete;
    sentinel_memory& operator=(const sentinel_memory&) = delete;

    void* host() { return host_.data(); }
    void* device() const { return device_; }
    // The first address after the block. It is used only as an argument to a call that must refuse
    // it, never to read or write.
    void* device_end() const { return device_ + bytes_; }
    // The start of the final element: for float 64 - 4, so byte 60 of the block.
    void* device_last(std::size_t element_size) const { return device_ + bytes_ - element_size; }
    /// True while no byte of either differs from the pattern.
    bool untouched() const {
        // The device block is read back and compared with the pattern, then the host memory is
        // compared with that copy, so one true result covers both sides.
        std::vector<unsigned char> back(bytes_);
        EXPECT_EQ(cudaMemcpy(back.data(), device_, bytes_, cudaMemcpyDeviceToHost), cudaSuccess);
        return back == std::vector<unsigned char>(bytes_, pattern) && host_ == back;
    }

private:
    std::size_t bytes_;
    std::vector<unsigned char> host_;
    unsigned char* device_ = nullptr;
};

}  // namespace

class UnreachableBuffers : public qorcu_test::no_leak_test {};

TEST_F(UnreachableBuffers, EveryDeviceEntryPointRefusesMemoryAKernelWouldFaultOn) {
    // The text is asked of the runtime and not spelled out, so the expected line follows whatever
    // wording the runtime uses.
    const std::string fault = cudaGetErrorString(cudaErrorIllegalAddress);
    std::vector<entry_point> entry_points = buffer_operations;
    entry_points.insert(entry_points.end(), device_fills.begin(), device_fills.end());
    for (const entry_point& e : entry_points) {
        // Each entry point gets its own memory, freed at the end of its turn. The three cases
        // share it, which is why the bytes are checked after each one.
        sentinel_memory memory(e.element_size);
        // The first case has the right size on the wrong side. The second starts on reachable
        // memory and leaves it after 16 elements. The third is unreachable from its first byte:
        // for float it covers bytes 64 to 67 of a 64-byte block.
        const struct {
            const char* what;
            void* buf;
            int n;
        } cases[] = {
            {"host memory", memory.host(), elements},
            {"one element past the block", memory.device(), elements + 1},
            {"from the block's end", memory.device_end(), 1},
        };
        for (const auto& c : cases) {
            bool failure_result = false;
            // The captured text is the return value of capture_stdout, so the entry's own verdict
            // leaves the lambda through a variable.
            const std::string out = capture_stdout([&] { failure_result = e.call(c.buf, c.n); });
            // Compares the whole output, so an additional line or a missing newline fails as well.
            EXPECT_EQ(out, e.label + fault + "\n") << c.what;
            EXPECT_TRUE(failure_result) << e.label << c.what;
            // In the overrun case this also rules out a partial fill, where the 16 reachable
            // elements are written before the fault.
            EXPECT_TRUE(memory.untouched()) << e.label << c.what;
        }
    }
}

TEST_F(UnreachableBuffers, EveryHostFillRefusesALiveDeviceBlock) {
    for (const entry_point& e : host_fills) {
        sentinel_memory memory(e.element_size);
        // The second case is a single element that does not begin at the block's start, so a fill
        // that looked only for the block's base address would miss it.
        const struct {
            const char* what;
            void* buf;
            int n;
        } cases[] = {
            {"the device block", memory.device(), elements},
            {"its last element", memory.device_last(e.element_size), 1},
        };
        for (const auto& c : cases) {
            bool failure_result = false;
            const std::string out = capture_stdout([&] { failure_result = e.call(c.buf, c.n); });
            // The label is turned into a std::string first, because two character pointers cannot
            // be joined with a plus sign.
            EXPECT_EQ(out, std::string(e.label) + ": the buffer is device memory, which the host cannot reach\n")
                << c.what;
            EXPECT_TRUE(failure_result) << e.label << " " << c.what;
            EXPECT_TRUE(memory.untouched()) << e.label << " " << c.what;
        }
    }
}

namespace {

// The name in an entry point's label: "dbuff_randf" of "dbuff_randf: cuda error ", the label of a
// host fill itself.
std::string name_in(const std::string& label) {
    // A search that finds nothing gives npos, the largest value, so the minimum picks whichever
    // suffix is present. In "dbuff_randf: cuda error " that is position 11, and in
    // "qorcu::dbuff_rand_dpr32 error: " position 23. With neither present substr receives npos and
    // returns the whole label.
    return label.substr(0, std::min(label.find(": cuda error "), label.find(" error: ")));
}

}  // namespace

TEST_F(UnreachableBuffers, EveryFillRefusesABufferNotAlignedForItsElements) {
    // One byte into live memory of the fill's side, so that only the alignment is wrong: the
    // elements would be written through misaligned pointers, undefined on the host and a fault
    // on a GPU.
    const struct {
        // Refers to the tables above without copying them.
        const std::vector<entry_point>& fills;
        bool on_device;
    } sides[] = {{device_fills, true}, {host_fills, false}};
    for (const auto& side : sides) {
        for (const entry_point& e : side.fills) {
            sentinel_memory memory(e.element_size);
            // Both allocations start at an address aligned for 4-byte and 8-byte elements, so
            // adding one byte misaligns every element type in the tables.
            unsigned char* const start = static_cast<unsigned char*>(side.on_device ? memory.device() : memory.host());
            bool failure_result = false;
            // One element fewer keeps the range inside the block: 15 floats from byte 1 end at
            // byte 61 of 64, and 15 doubles at byte 121 of 128. Asking for all 16 would overrun
            // the block and mix a second reason for refusal into the test.
            const std::string out = capture_stdout([&] { failure_result = e.call(start + 1, elements - 1); });
            // The expected words are the same for both sides and carry no runtime error text, so
            // only the name is taken from the label.
            EXPECT_EQ(out, name_in(e.label) + ": the buffer is not aligned to its element type\n");
            EXPECT_TRUE(failure_result) << e.label;
            EXPECT_TRUE(memory.untouched()) << e.label;
        }
    }
}
