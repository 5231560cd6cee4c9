// No-GPU checks of the random fills and the random self-checks that use the GPU.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_nogpu.hpp"
#include "qorcu_random_test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using qorcu_test::capture_stdout;
using qorcu_test::runtime_error_text;
using ridizur::random::xoroshiro::xs64ss_state;

namespace {

// A device fill on a buffer the runtime could not give: one message with the runtime's text,
// result -1, the caller's state advanced as for N elements.
void expect_device_fill_reports(const std::string& name, const std::function<int(xs64ss_state*)>& fill) {
    SCOPED_TRACE(name);
    xs64ss_state st(3u);
    int result = 0;
    const std::string out = capture_stdout([&] { result = fill(&st); });
    EXPECT_EQ(result, ridizur::qorcu_failure) << "returns -1";
    EXPECT_EQ(out, "dbuff_randf: cuda error " + runtime_error_text() + qorcu_test::no_gpu_words() + "\n")
        << "prints its message";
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
    expect_device_fill_reports("dbuff_randint",
                               [&](xs64ss_state* st) { return dbuff_randint(i.data(), 10, 0, 10, st); });
    EXPECT_TRUE(f == std::vector<float>(10) && d == std::vector<double>(10) && i == std::vector<int>(10))
        << "the buffers are untouched";
}

TEST_F(NoGpu, LcgFillsReportTheRuntimeError) {
    std::vector<float> f(10);
    using waiting_fill = void (*)(float*, int, int*, int, int);
    for (const waiting_fill fill :
         {waiting_fill(ridizur::dbuff_rand_dpr32), waiting_fill(ridizur::dbuff_rand_dpr32n)}) {
        int seed = 15;
        const std::string out = capture_stdout([&] { fill(f.data(), 10, &seed, 2, 4); });
        EXPECT_EQ(out, "qorcu::dbuff_rand_dpr32 error: " + runtime_error_text() + qorcu_test::no_gpu_words() + "\n")
            << "the LCG fill prints its message";
        EXPECT_NE(seed, 15) << "the caller's seed is handed on";
    }
    long seed64 = 15;
    const std::string out = capture_stdout([&] { ridizur::dbuff_rand_dpr64(f.data(), 10, &seed64, 2, 4); });
    EXPECT_TRUE(out.empty() && seed64 == 15) << "dbuff_rand_dpr64 does nothing, got: " << out;
    EXPECT_EQ(f, std::vector<float>(10)) << "the buffer is untouched";
}

TEST_F(NoGpu, RandomSelfchecksReportTheRuntimeError) {
    const std::string text = runtime_error_text() + qorcu_test::no_gpu_words();  // in the library's lines
    // Without a device buffer there is nothing to fill or time, and no record to write.
    const std::string gpu_fills = printed_in_selfcheck_folder([] {
        ridizur::random::qorcurand_tests2_2();
        ridizur::random::qorcurand_tests2_4();
    });
    EXPECT_EQ(gpu_fills, "dbuff_randf: cuda error " + text +
                             "\nqorcurand_tests2_1 error: could not write ../test_scripts/randf_array2.bin" +
                             "dbuff_randf: cuda error " + text +
                             "\nqorcurand_tests2_1 error: could not write ../test_scripts/randint_array2.bin")
        << "each GPU fill reports once";
    const std::string lcg = printed_in_selfcheck_folder(ridizur::test_dbuff_rand_dpr32);
    EXPECT_EQ(lcg, "Tests of dbuff_rand_dpr32...\nqorcu::dbuff_rand_dpr32 error: " + text + "\n")
        << "test_dbuff_rand_dpr32 reports and stops";
}

TEST_F(NoGpu, AllFourTimedFillsRunTheHostOnesAndReportTheGpuOnes) {
    const qorcu_test::keep_global_randstate keep;
    const qorcu_test::selfcheck_folder folder;
    folder.make_output_folders();
    const std::string out = capture_stdout(ridizur::random::qorcurand_tests2);
    const std::string gpu_report = "dbuff_randf: cuda error " + runtime_error_text() + qorcu_test::no_gpu_words() +
                                   "\nqorcurand_tests2_1 error: could not write ";
    EXPECT_EQ(out.rfind("hbuff_randf execution time: ", 0), 0u) << out;
    EXPECT_NE(out.find("msec\n" + gpu_report + "../test_scripts/randf_array2.bin" + "hbuff_randint execution time: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("msec\n" + gpu_report + "../test_scripts/randint_array2.bin"), std::string::npos) << out;
    for (const char* host_file : {"randf_array.bin", "randint_array.bin"})
        EXPECT_EQ(std::filesystem::file_size(folder.root() / "test_scripts" / host_file), 4u + 8u + 4u * 16777216u)
            << host_file;
}

TEST_F(NoGpu, FillEarlyReturnsNullStatesAndHostFills) {
    using namespace ridizur::random;
    const qorcu_test::keep_global_randstate keep;
    // Refused before any GPU call: a null buffer, a negative N (no block); the LCG fills return
    // at once on a null buffer or N <= 0.
    xs64ss_state st(3u);
    std::string out = capture_stdout([&] {
        EXPECT_EQ(dbuff_randf(nullptr, 10, &st), ridizur::qorcu_failure);
        EXPECT_EQ(dbuff_randint(reinterpret_cast<int*>(16), -1, 0, 10, &st), ridizur::qorcu_failure);
        int seed = 15;
        ridizur::dbuff_rand_dpr32(nullptr, 10, &seed, 2, 4);
        ridizur::dbuff_rand_dpr32n(reinterpret_cast<float*>(16), 0, &seed, 2, 4);
        EXPECT_EQ(seed, 15) << "the LCG seed is unchanged";
    });
    EXPECT_EQ(out, std::string("dbuff_randf: cuda error ") + cudaGetErrorString(cudaErrorInvalidValue) + "\n" +
                       "dbuff_randf: cuda error " + cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n");
    EXPECT_TRUE(qorcu_test::same_state(st, xs64ss_state(3u))) << "refused before the state changes";
    // A null state draws from global_randstate, which advances as a state passed in would.
    global_randstate = xs64ss_state(3u);
    std::vector<float> f(10);
    int result = 0;
    out = capture_stdout([&] { result = dbuff_randf(f.data(), 10, nullptr); });
    EXPECT_EQ(result, ridizur::qorcu_failure);
    EXPECT_EQ(out, "dbuff_randf: cuda error " + runtime_error_text() + qorcu_test::no_gpu_words() + "\n");
    EXPECT_TRUE(qorcu_test::same_state(global_randstate, qorcu_test::incremented(xs64ss_state(3u), 128)));
    // The host fills need no GPU.
    std::vector<int> digits(5000, -1);
    EXPECT_EQ(hbuff_randf(f.data(), 10, nullptr), 1);
    EXPECT_EQ(hbuff_randint(digits.data(), 5000, 0, 10, &st), 1);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](int v) { return v >= 0 && v < 10; }));
}

namespace {
// Launches one of the library's kernels the way a caller may, with arguments nothing may read.
template <class... P>
std::function<void()> launch_of(void (*kernel)(P...)) {
    return [kernel] { ridizur::qorcu_launch(kernel, dim3(2), dim3(4), P()...); };
}
}  // namespace

TEST_F(NoGpu, TheLibrarysKernelsLaunchedByACallerReportTheRuntimeError) {
    using namespace ridizur;
    const std::function<void()> launches[] = {
        launch_of(test_cuarray_sum_kf),     launch_of(test_qorcurarray1_kf1),  launch_of(dbuff_sum_kf<float>),
        launch_of(dbuff_minmax_kf<float>),  launch_of(dbuff_setall_kf<float>), launch_of(dbuff_rand_dpr32_kf),
        launch_of(dbuff_rand_dpr32n_kf),    launch_of(random::dbuff_randf_kf), launch_of(random::dbuff_rand_kf),
        launch_of(random::dbuff_randnf_kf), launch_of(random::dbuff_randn_kf), launch_of(random::dbuff_randint_kf),
    };
    int k = 0;
    for (const auto& launch : launches) {
        int reported = 0;
        const std::string out = capture_stdout([&] {
            launch();
            reported = cuda_sync_report("launch: %s\n");
        });
        EXPECT_EQ(reported, 1) << "kernel " << k;
        EXPECT_EQ(out, "launch: " + runtime_error_text() + "\n") << "kernel " << k++;
    }
}
