// Helpers shared by the test suites: the skip of tests that need a device where there is none, bit
// patterns, kernel results compared with the host's to the bit or within a bound, captured standard
// output, a host+device functor run inside a kernel and compared with the host, device buffers and
// leak checks, temporary working folders and programs run in them.
#pragma once

#include <qorculib3/qorcu_gpu.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <sys/wait.h>

namespace qorcu_test {

// ---- device presence -----------------------------------------------------------------------

/// Why tests that need a device cannot run here, "no CUDA device: <runtime's text>", or empty
/// where a device answers. The runtime is asked once per program: counting the devices, then
/// making the context, which is where a device that cannot be used fails. The stand-in of the
/// host backend always answers.
inline const std::string& no_device_reason() {
    static const std::string reason = [] {
        int count = 0;
        cudaError_t error = cudaGetDeviceCount(&count);
        if (error == cudaSuccess && count == 0) error = cudaErrorNoDevice;
        if (error == cudaSuccess) error = cudaFree(nullptr);
        cudaGetLastError();
        return error == cudaSuccess ? std::string() : "no CUDA device: " + std::string(cudaGetErrorString(error));
    }();
    return reason;
}

}  // namespace qorcu_test

/// The first statement of a test, or of its fixture's SetUp, that needs a device: without one the
/// test is reported skipped, with the reason.
#define QORCU_NEEDS_DEVICE()                                                                         \
    do {                                                                                             \
        if (!qorcu_test::no_device_reason().empty()) GTEST_SKIP() << qorcu_test::no_device_reason(); \
    } while (false)

namespace qorcu_test {

// ---- streams and events ----------------------------------------------------------------------

/// A stream made for one test and destroyed with it.
class stream_handle {
public:
    explicit stream_handle(unsigned flags = cudaStreamNonBlocking) {
        EXPECT_EQ(cudaStreamCreateWithFlags(&stream_, flags), cudaSuccess);
    }
    ~stream_handle() { cudaStreamDestroy(stream_); }
    stream_handle(const stream_handle&) = delete;
    stream_handle& operator=(const stream_handle&) = delete;
    operator cudaStream_t() const { return stream_; }

private:
    cudaStream_t stream_ = nullptr;
};

/// An event made for one test and destroyed with it.
class event_handle {
public:
    explicit event_handle(unsigned flags = cudaEventDefault) {
        EXPECT_EQ(cudaEventCreateWithFlags(&event_, flags), cudaSuccess);
    }
    ~event_handle() { cudaEventDestroy(event_); }
    event_handle(const event_handle&) = delete;
    event_handle& operator=(const event_handle&) = delete;
    operator cudaEvent_t() const { return event_; }

private:
    cudaEvent_t event_ = nullptr;
};

// ---- values --------------------------------------------------------------------------------

/// The bit pattern of a double or a float; host+device (memcpy is what kernels have too).
QORCU_HD inline std::uint64_t bits(double v) {
    std::uint64_t b = 0;
    memcpy(&b, &v, sizeof b);
    return b;
}
QORCU_HD inline std::uint32_t bits(float v) {
    std::uint32_t b = 0;
    memcpy(&b, &v, sizeof b);
    return b;
}

/// The same object representation: equal to the bit, NaN payloads and signed zeros included.
template <class T>
bool same_bytes(const T& a, const T& b) {
    // The representation is the point: padding-free values whose bits (not values) are compared.
    return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

/// Expects same(got[i], want[i]) at every index; reports the first few indices that fail and how
/// many failed in all, so that a wrong buffer of millions of elements stays readable.
template <class T, class Same>
void expect_elementwise(const std::vector<T>& got, const std::vector<T>& want, Same same, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    constexpr std::size_t shown = 5;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (same(got[i], want[i])) continue;
        if (++wrong <= shown) {
            ADD_FAILURE() << what << ": index " << i << " is " << testing::PrintToString(got[i]) << ", expected "
                          << testing::PrintToString(want[i]);
        }
    }
    if (wrong > shown) ADD_FAILURE() << what << ": " << wrong << " indices differ in all";
}

/// Expects the same bytes at every index (T without padding).
template <class T>
void expect_same_bytes(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
    expect_elementwise(
        got, want, [](const T& a, const T& b) { return same_bytes(a, b); }, what);
}

// ---- kernel results where the GPU may round differently -------------------------------------
// The library lets the GPU fuse a multiplication and the following addition into one rounding
// (complex products and quotients, vector and matrix products, determinants, inverses, norms,
// the geometry builders), and the GPU's exp, log, sin, cos and atan2 are its own, each within a
// few units in the last place of the host's. A kernel's result is then compared with the host's
// within a bound relative to a scale on the cuda backend, and NaNs match whatever their bits. On
// the host backend kernels run the host's own code and every comparison is to the bit. Where the
// library promises the same bits on both sides (generators, uniform and integer variates, LCG,
// hash) comparisons stay bitwise.

/// True on the cuda backend, where kernel results may differ from the host's within the bounds below.
#if defined(QORCU_BACKEND_CUDA)
constexpr bool device_rounds_its_own_way = true;
#else
constexpr bool device_rounds_its_own_way = false;
#endif

/// The bound for arithmetic that the GPU may fuse: 8 units in the last place of E at the scale.
/// Each fused pair removes one rounding, so a chain of a few moves a result by a few units of the
/// magnitude of its terms (fusing every pair on the host moves these tests' results by less than 4).
template <class E>
constexpr double fused_bound = 8 * std::numeric_limits<E>::epsilon();

/// The bound for results of the GPU's elementary functions: 256 units in the last place of E at the
/// scale, for functions each within a few units of the host's, composed and amplified by the
/// quotients and powers built from them.
template <class E>
constexpr double device_math_bound = 256 * std::numeric_limits<E>::epsilon();

/// A value (a matrix, vector, complex number or scalar) read as its elements of type E.
// NOLINTBEGIN(bugprone-sizeof-expression): sizeof(T) / sizeof(E) counts the elements of E in a T
template <class E, class T>
std::array<E, sizeof(T) / sizeof(E)> elements_of(const T& value) {
    static_assert(sizeof(T) % sizeof(E) == 0, "a value made of elements of E");
    std::array<E, sizeof(T) / sizeof(E)> elements;
    // NOLINTEND(bugprone-sizeof-expression)
    std::memcpy(elements.data(), &value, sizeof value);
    return elements;
}

/// Whether the elements g are those of want, w, within the bound: NaN where w has NaN, the same
/// infinities, and every other element within bound * scale of w's. The scale is the largest
/// finite magnitude among w's elements unless given (as the magnitude of terms that cancel in the
/// result); an infinite bound asks only for the same non-finite elements. kernel_close's test on
/// the cuda backend.
template <class E, std::size_t K>
testing::AssertionResult elements_within(const char* what, const std::array<E, K>& g, const std::array<E, K>& w,
                                         double bound, double scale = -1) {
    if (scale < 0) {
        scale = 0;
        for (const E e : w)
            if (std::isfinite(e)) scale = std::fmax(scale, std::fabs(double(e)));
    }
    const double limit = std::isinf(bound) ? bound : bound * scale;
    for (std::size_t k = 0; k < K; ++k) {
        const bool ok = std::isnan(w[k])   ? std::isnan(g[k])
                        : std::isinf(w[k]) ? g[k] == w[k]
                                           : std::isfinite(g[k]) && std::fabs(double(g[k]) - double(w[k])) <= limit;
        if (!ok) {
            return testing::AssertionFailure()
                   << what << " element " << k << " is " << testing::PrintToString(g[k]) << ", the host's "
                   << testing::PrintToString(w[k]) << ", beyond " << limit;
        }
    }
    return testing::AssertionSuccess();
}

/// Whether `got`, a kernel's value read as elements of E, is the counterpart of the host's
/// `want`: on the host backend the same bits; on the cuda backend within the bound of
/// elements_within.
template <class E, class T>
testing::AssertionResult kernel_close(const char* what, const T& got, const T& want, double bound, double scale = -1) {
    if (!device_rounds_its_own_way) {
        if (same_bytes(got, want)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << what << " differs in its bits";
    }
    return elements_within(what, elements_of<E>(got), elements_of<E>(want), bound, scale);
}

/// Whether `got`, a kernel's value read as elements of E, is the host's `want` where the GPU rounds
/// as the host does: the same bits, except that on the cuda backend a NaN matches any NaN (the GPU
/// keeps neither the payload nor the sign of the NaN it makes).
template <class E, class T>
testing::AssertionResult kernel_same(const char* what, const T& got, const T& want) {
    const auto g = elements_of<E>(got), w = elements_of<E>(want);
    for (std::size_t k = 0; k < w.size(); ++k) {
        bool ok = same_bytes(g[k], w[k]);
        if constexpr (std::is_floating_point<E>::value)
            ok = ok || (device_rounds_its_own_way && std::isnan(g[k]) && std::isnan(w[k]));
        if (!ok) {
            return testing::AssertionFailure() << what << " element " << k << " is " << testing::PrintToString(g[k])
                                               << ", the host's " << testing::PrintToString(w[k]);
        }
    }
    return testing::AssertionSuccess();
}

/// The first failure among `checks`, else success: a result compared member by member.
inline testing::AssertionResult all_of(std::initializer_list<testing::AssertionResult> checks) {
    for (const testing::AssertionResult& check : checks)
        if (!check) return check;
    return testing::AssertionSuccess();
}

// ---- standard output -----------------------------------------------------------------------

/// What `f` prints to standard output. GoogleTest redirects file descriptor 1, so printf and
/// anything else that writes there is captured too. A failed expectation inside `f` prints into
/// the capture, so check results after the call.
template <class F>
std::string capture_stdout(F&& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// ---- kernel against host -------------------------------------------------------------------

// Plain C++ sources on the cuda backend have no kernels (and no qorcu_launch).
#if defined(__CUDACC__) || !defined(QORCU_BACKEND_CUDA)
template <class F, class R>
QORCU_KERNEL void map_kf(F f, R* out, int n) {
    for (int i = int(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += int(blockDim.x * gridDim.x)) out[i] = f(i);
}

/// Runs f(i) for i = 0 .. n-1 inside a kernel and returns the results; f is a functor with a
/// QORCU_HD `R operator()(int) const`.
template <class R, class F>
std::vector<R> device_map(F f, int n, unsigned blocks = 3, unsigned threads = 64) {
    std::vector<R> host(n);
    R* out = nullptr;
    EXPECT_EQ(cudaMalloc(&out, sizeof(R) * n), cudaSuccess);
    ridizur::qorcu_launch(map_kf<F, R>, dim3(blocks), dim3(threads), f, out, n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), out, sizeof(R) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(out);
    return host;
}

/// The same functor run on the host, for comparison with device_map.
template <class R, class F>
std::vector<R> host_map(F f, int n) {
    std::vector<R> host(n);
    for (int i = 0; i < n; ++i) host[i] = f(i);
    return host;
}

/// The functor i -> R::of(i), for result structures that compute themselves from an input number.
template <class R>
struct of_index {
    QORCU_HD R operator()(int i) const { return R::of(i); }
};

/// Runs f(i) for i = 0 .. n-1 in a kernel and on the host and expects the same bytes for every i
/// (R must have no padding).
template <class R, class F>
void expect_kernel_matches_host(F f, int n) {
    expect_same_bytes(device_map<R>(f, n), host_map<R>(f, n), "kernel against host");
}

/// Runs f(i) for i = 0 .. n-1 in a kernel and on the host and expects close(kernel's, host's, i)
/// for every i: a predicate built from kernel_close and kernel_same, member by member. On the host
/// backend the results must also have the same bytes throughout (R without padding).
template <class R, class F, class Close>
void expect_kernel_close_to_host(F f, int n, Close close) {
    const std::vector<R> device = device_map<R>(f, n), host = host_map<R>(f, n);
    if (!device_rounds_its_own_way) expect_same_bytes(device, host, "kernel against host");
    constexpr int shown = 5;
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        const testing::AssertionResult check = close(device[std::size_t(i)], host[std::size_t(i)], i);
        if (!check && ++wrong <= shown) ADD_FAILURE() << "kernel against host, index " << i << ": " << check.message();
    }
    if (wrong > shown) ADD_FAILURE() << "kernel against host: " << wrong << " indices differ in all";
}

/// Runs row i of a known-answer table, f(i), on the host and in a one-thread kernel, and expects
/// the table's value from both, to the bit.
template <class R, class F, std::size_t N>
void expect_known_answers(F f, const R (&expected)[N]) {
    const std::vector<R> want(expected, expected + N);
    expect_same_bytes(host_map<R>(f, int(N)), want, "on the host");
    expect_same_bytes(device_map<R>(f, int(N), 1, 1), want, "in a kernel");
}
#endif

// ---- device memory -------------------------------------------------------------------------

/// n elements copied from device address d to the host (none for n <= 0).
template <class T>
std::vector<T> read_device(const T* d, int n) {
    std::vector<T> host(n > 0 ? std::size_t(n) : 0u);
    if (n > 0) {
        EXPECT_EQ(cudaMemcpy(host.data(), d, sizeof(T) * host.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    }
    return host;
}

/// A device block holding a copy of `host`, released at scope end.
template <class T>
class device_buffer {
public:
    explicit device_buffer(const std::vector<T>& host) : size_(host.size()) {
        EXPECT_EQ(cudaMalloc(&data_, sizeof(T) * size_), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(data_, host.data(), sizeof(T) * size_, cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~device_buffer() { cudaFree(data_); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    T* get() const { return data_; }
    /// The block's contents, copied to the host.
    std::vector<T> read() const { return read_device(data_, int(size_)); }

private:
    T* data_ = nullptr;
    std::size_t size_;
};

/// Live device blocks, for leak checks; the stand-in counts them, the real runtime cannot.
inline std::size_t live_device_blocks() {
#if defined(QORCU_BACKEND_CUDA)
    return 0;
#else
    return hostgpu::live_blocks();
#endif
}

/// Fixture that fails a test which leaves device blocks behind.
class no_leak_test : public testing::Test {
protected:
    void SetUp() override { blocks_before_ = live_device_blocks(); }
    void TearDown() override { EXPECT_EQ(live_device_blocks(), blocks_before_) << "device blocks leaked"; }
    /// The live device blocks when the test started.
    std::size_t blocks_before() const { return blocks_before_; }

private:
    std::size_t blocks_before_ = 0;
};

/// Fixture of tests that all need a device: skipped without one, else as no_leak_test.
class device_test : public no_leak_test {
protected:
    void SetUp() override {
        QORCU_NEEDS_DEVICE();
        no_leak_test::SetUp();
    }
};

// ---- working folders -----------------------------------------------------------------------

/// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class temp_folder {
public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorcu_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
        path_ = pattern;
    }
    ~temp_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Makes `dir` the working folder until scope end, then returns to the one before.
class working_folder {
public:
    explicit working_folder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~working_folder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    std::filesystem::path previous_;
};

/// A temporary folder DIR laid out as the self-check runner lays it out, with DIR/run as the
/// working folder until scope end; the routines write to ../test_scripts and ./test_scripts,
/// which exist only after make_output_folders(), so that without it every file fails to open.
class selfcheck_folder {
public:
    selfcheck_folder() : run_(made(dir_.path() / "run")) {}

    void make_output_folders() const {
        made(dir_.path() / "test_scripts");
        made(dir_.path() / "run" / "test_scripts");
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    static std::filesystem::path made(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        return dir;
    }
    temp_folder dir_;     // made first and removed last,
    working_folder run_;  // so that the working folder is left before the folder goes
};

// ---- programs -------------------------------------------------------------------------------

/// A program's output, exit status (-1 when it did not exit) and whether it left files behind.
struct program_run {
    std::string output;
    int status = -1;
    bool wrote_files = false;
};

/// Runs a shell command in an empty temporary folder and tells what it printed on standard
/// output, its exit status and whether it left the folder empty.
inline program_run run_in_empty_folder(const std::string& command) {
    const temp_folder dir;
    program_run run;
    const std::string line = "cd '" + dir.path().string() + "' && " + command;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.output.append(buf, n);
        const int status = ::pclose(p);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.wrote_files = !std::filesystem::is_empty(dir.path());
    return run;
}

}  // namespace qorcu_test
