// No-GPU checks of the counter-based device fills: each refuses with one line and -1, and leaves
// its buffer alone. The stream-ordered forms find the runtime's error pending before the call (a
// runtime without a usable device keeps it pending) and say so.
#include <qorculib3/qorcuphilox.hpp>

#include "qorcu_nogpu.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using qorcu_test::capture_stdout;

TEST_F(NoGpu, PhiloxDeviceFillsReportTheRuntimeError) {
    using namespace ridizur::random;
    // Host addresses: with no GPU nothing may run, so nothing may touch them either. The launch
    // fails for want of a device before any kernel could fault on them.
    const std::string reason = "cuda error " + qorcu_test::runtime_error_text() + qorcu_test::no_gpu_words();
    std::vector<std::uint32_t> u(10);
    std::vector<float> f(10);
    std::vector<double> d(10);
    std::vector<int> i(10);
    std::vector<std::int64_t> l(10);
    const struct {
        const char* name;
        std::function<int()> fill;
    } fills[] = {
        {"dbuff_philox_u32", [&] { return dbuff_philox_u32(u.data(), 10, 1); }},
        {"dbuff_philox_randf", [&] { return dbuff_philox_randf(f.data(), 10, 1, 3); }},
        {"dbuff_philox_rand", [&] { return dbuff_philox_rand(d.data(), 10, 1, 0, 4, 64); }},
        {"dbuff_philox_randnf", [&] { return dbuff_philox_randnf(f.data(), 10, 1); }},
        {"dbuff_philox_randn", [&] { return dbuff_philox_randn(d.data(), 10, 1); }},
        {"dbuff_philox_randint", [&] { return dbuff_philox_randint(i.data(), 10, 0, 6, 1); }},
        {"dbuff_philox_randint64", [&] { return dbuff_philox_randint64(l.data(), 10, -3, 3, 1); }},
        {"dbuff_philox_exponentialf", [&] { return dbuff_philox_exponentialf(f.data(), 10, 2.0f, 1); }},
        {"dbuff_philox_exponential", [&] { return dbuff_philox_exponential(d.data(), 10, 2.0, 1, 0, 4, 64); }},
        {"dbuff_philox_lognormalf", [&] { return dbuff_philox_lognormalf(f.data(), 10, 0.0f, 1.0f, 1); }},
        {"dbuff_philox_lognormal", [&] { return dbuff_philox_lognormal(d.data(), 10, 0.0, 1.0, 1); }},
        {"dbuff_philox_uniformf", [&] { return dbuff_philox_uniformf(f.data(), 10, -1.0f, 1.0f, 1); }},
        {"dbuff_philox_uniform", [&] { return dbuff_philox_uniform(d.data(), 10, -1.0, 1.0, 1); }},
        {"dbuff_philox_poisson", [&] { return dbuff_philox_poisson(u.data(), 10, 100.0, 1); }},
    };
    for (const auto& fill : fills) {
        int result = 0;
        const std::string out = capture_stdout([&] { result = fill.fill(); });
        EXPECT_EQ(result, -1) << fill.name;
        EXPECT_EQ(out, std::string(fill.name) + ": " + reason + "\n");
    }
    EXPECT_TRUE(u == std::vector<std::uint32_t>(10) && f == std::vector<float>(10) && d == std::vector<double>(10) &&
                i == std::vector<int>(10) && l == std::vector<std::int64_t>(10))
        << "the buffers are untouched";
}

TEST_F(NoGpu, PhiloxStreamFillsFindTheRuntimesErrorPendingAndEnqueueNothing) {
    using namespace ridizur::random;
    const cudaStream_t legacy{};  // no stream can be made here
    std::vector<std::uint32_t> u(10);
    std::vector<float> f(10);
    std::vector<double> d(10);
    std::vector<int> i(10);
    std::vector<std::int64_t> l(10);
    const struct {
        const char* name;
        std::function<int()> fill;
    } fills[] = {
        {"dbuff_philox_u32", [&] { return dbuff_philox_u32(u.data(), 10, 1, 0, legacy); }},
        {"dbuff_philox_randf", [&] { return dbuff_philox_randf(f.data(), 10, 1, 3, 2, 32, legacy); }},
        {"dbuff_philox_rand", [&] { return dbuff_philox_rand(d.data(), 10, 1, 0, legacy); }},
        {"dbuff_philox_randnf", [&] { return dbuff_philox_randnf(f.data(), 10, 1, 0, legacy); }},
        {"dbuff_philox_randn", [&] { return dbuff_philox_randn(d.data(), 10, 1, 0, 4, 64, legacy); }},
        {"dbuff_philox_randint", [&] { return dbuff_philox_randint(i.data(), 10, 0, 6, 1, 0, legacy); }},
        {"dbuff_philox_randint64", [&] { return dbuff_philox_randint64(l.data(), 10, 0, 6, 1, 0, 2, 32, legacy); }},
        {"dbuff_philox_exponentialf", [&] { return dbuff_philox_exponentialf(f.data(), 10, 2.0f, 1, 0, legacy); }},
        {"dbuff_philox_exponential", [&] { return dbuff_philox_exponential(d.data(), 10, 2.0, 1, 0, legacy); }},
        {"dbuff_philox_lognormalf", [&] { return dbuff_philox_lognormalf(f.data(), 10, 0.0f, 1.0f, 1, 0, legacy); }},
        {"dbuff_philox_lognormal", [&] { return dbuff_philox_lognormal(d.data(), 10, 0.0, 1.0, 1, 0, 2, 32, legacy); }},
        {"dbuff_philox_uniformf", [&] { return dbuff_philox_uniformf(f.data(), 10, -1.0f, 1.0f, 1, 0, legacy); }},
        {"dbuff_philox_uniform", [&] { return dbuff_philox_uniform(d.data(), 10, -1.0, 1.0, 1, 0, legacy); }},
        {"dbuff_philox_poisson", [&] { return dbuff_philox_poisson(u.data(), 10, 100.0, 1, 0, legacy); }},
    };
    for (const auto& fill : fills) {
        int result = 0;
        const std::string out = capture_stdout([&] { result = fill.fill(); });
        EXPECT_EQ(result, -1) << fill.name;
        EXPECT_EQ(out, std::string(fill.name) + ": a runtime error was pending before the call (" +
                           qorcu_test::runtime_error_text() + "); nothing enqueued" + qorcu_test::no_gpu_words() +
                           "\n");
    }
    EXPECT_TRUE(u == std::vector<std::uint32_t>(10) && f == std::vector<float>(10) && d == std::vector<double>(10) &&
                i == std::vector<int>(10) && l == std::vector<std::int64_t>(10))
        << "the buffers are untouched";
}
