// No-GPU checks of the random fills and the random self-checks that use the GPU.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_nogpu.hpp"
#include "qorcu_random_test_support.hpp"

#include <functional>
#include <string>
#include <vector>

using qorcu_test::capture_stdout;
using qorcu_test::runtime_error_text;
using ridizur::random::xoroshiro::xs64ss_state;

namespace {

// A device fill on a buffer the runtime could not give: one message, result 1, the caller's state
// advanced as for N elements.
void expect_device_fill_reports(const std::string& name, const std::function<int(xs64ss_state*)>& fill) {
    SCOPED_TRACE(name);
    xs64ss_state st(3u);
    int result = 0;
    const std::string out = capture_stdout([&] { result = fill(&st); });
    EXPECT_EQ(result, 1) << "returns 1";
    EXPECT_EQ(out, "dbuff_randf: cuda error " + runtime_error_text() + "\n") << "prints its message";
    EXPECT_TRUE(qorcu_test::same_state(st, qorcu_test::incremented(xs64ss_state(3u), 128))) << "advances the state";
}

// What `routine` prints, run in a fresh folder laid out as the self-check runner lays it out.
std::string printed_in_selfcheck_folder(void (*routine)()) {
    const qorcu_test::selfcheck_folder folder;
    folder.make_output_folders();
    return capture_stdout(routine);
}

}  // namespace

TEST_F(NoGpu, DeviceRandomFillsReportTheRuntimeError) {
    using namespace ridizur::random;
    std::vector<float> f(10);
    std::vector<double> d(10);
    std::vector<int> i(10);
    // Host addresses: with no GPU nothing may run, so nothing may touch them either.
    expect_device_fill_reports("dbuff_randf", [&](xs64ss_state* st) { return dbuff_randf(f.data(), 10, st); });
    expect_device_fill_reports("dbuff_rand", [&](xs64ss_state* st) { return dbuff_rand(d.data(), 10, st); });
    expect_device_fill_reports("dbuff_randnf", [&](xs64ss_state* st) { return dbuff_randnf(f.data(), 10, st); });
    expect_device_fill_reports("dbuff_randn", [&](xs64ss_state* st) { return dbuff_randn(d.data(), 10, st); });
    expect_device_fill_reports("dbuff_randint", [&](xs64ss_state* st) { return dbuff_randint(i.data(), 10, 0, 10, st); });
    EXPECT_TRUE(f == std::vector<float>(10) && d == std::vector<double>(10) && i == std::vector<int>(10))
        << "the buffers are untouched";
}

TEST_F(NoGpu, LcgFillsReportTheRuntimeError) {
    std::vector<float> f(10);
    for (const auto fill : {ridizur::dbuff_rand_dpr32, ridizur::dbuff_rand_dpr32n}) {
        int seed = 15;
        const std::string out = capture_stdout([&] { fill(f.data(), 10, &seed, 2, 4); });
        EXPECT_EQ(out, "qorcu::dbuff_rand_dpr32 error: " + runtime_error_text() + "\n") << "the LCG fill prints its message";
        EXPECT_NE(seed, 15) << "the caller's seed is handed on";
    }
    long seed64 = 15;
    const std::string out = capture_stdout([&] { ridizur::dbuff_rand_dpr64(f.data(), 10, &seed64, 2, 4); });
    EXPECT_TRUE(out.empty() && seed64 == 15) << "dbuff_rand_dpr64 does nothing, got: " << out;
    EXPECT_EQ(f, std::vector<float>(10)) << "the buffer is untouched";
}

TEST_F(NoGpu, RandomSelfchecksReportTheRuntimeError) {
    const std::string text = runtime_error_text();
    // Without a device buffer there is nothing to fill or time, and no record to write.
    const std::string gpu_fills = printed_in_selfcheck_folder([] {
        ridizur::random::qorcurand_tests2_2();
        ridizur::random::qorcurand_tests2_4();
    });
    EXPECT_EQ(gpu_fills, "dbuff_randf: cuda error " + text + "\nqorcurand_tests2_1 error: could not write ../test_scripts/randf_array2.bin" +
                             "dbuff_randf: cuda error " + text + "\nqorcurand_tests2_1 error: could not write ../test_scripts/randint_array2.bin")
        << "each GPU fill reports once";
    const std::string lcg = printed_in_selfcheck_folder(ridizur::test_dbuff_rand_dpr32);
    EXPECT_EQ(lcg, "Tests of dbuff_rand_dpr32...\nqorcu::dbuff_rand_dpr32 error: " + text + "\n")
        << "test_dbuff_rand_dpr32 reports and stops";
}
