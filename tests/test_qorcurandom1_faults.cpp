// Random fills when the device cannot give them what they need: a failed allocation of the
// per-thread states or seeds runs no kernel and is reported in the fill's own words, refused
// geometries are reported, and nothing is left allocated.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_host_faults.hpp"
#include "qorcu_random_test_support.hpp"

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using namespace ridizur::random;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;
using xoroshiro::xs64ss_state;

namespace {

class RandomFaults : public qorcu_test::fault_test {};

// Builds the full line a fill must print, newline included, from the runtime's own error text, so
// the tests can compare the whole output.
std::string line(const char* label, cudaError_t error) { return std::string(label) + cudaGetErrorString(error) + "\n"; }

}  // namespace

// Both faults strike after the fill has advanced the caller's state and before a kernel runs. So
// the state moves, the buffer does not, and a retry with the same state does not start where the
// failed fill did.
TEST_F(RandomFaults, DeviceFillWithoutItsStatesRunsNoKernelAndSaysSo) {
    // The buffers are shared by all ten runs and read once at the end, where a single element that
    // is no longer -1 would betray a kernel.
    device_buffer<float> fbuf(std::vector<float>(300, -1.0f));
    device_buffer<double> dbuf(std::vector<double>(300, -1.0));
    device_buffer<int> ibuf(std::vector<int>(300, -1));
    // The five fills differ in element type and arguments; wrapping them in one signature lets the
    // same checks run over each.
    const std::function<int(xs64ss_state*)> fills[] = {
        [&](xs64ss_state* st) { return dbuff_randf(fbuf.get(), 300, st); },
        [&](xs64ss_state* st) { return dbuff_randnf(fbuf.get(), 300, st); },
        [&](xs64ss_state* st) { return dbuff_rand(dbuf.get(), 300, st); },
        [&](xs64ss_state* st) { return dbuff_randn(dbuf.get(), 300, st); },
        [&](xs64ss_state* st) { return dbuff_randint(ibuf.get(), 300, 0, 10, st); },
    };
    // The states' allocation failing, then their upload: either way the runtime's error is
    // printed once and the result says the fill failed.
    const struct {
        bool copy;
        cudaError_t error;
    } faults[] = {{false, cudaErrorMemoryAllocation}, {true, cudaErrorLaunchFailure}};
    for (const auto& fault : faults) {
        for (const auto& fill : fills) {
            // A fresh state for each run, so the advance compared below is that of one fill and
            // not a running total.
            xs64ss_state st(8u);
            int result = 0;
            (fault.copy ? hostgpu::fail_copy : hostgpu::fail_allocation)(1);
            const std::string out = capture_stdout([&] { result = fill(&st); });
            EXPECT_EQ(result, qorcu_failure) << "copy failing: " << fault.copy;
            // The label is dbuff_randf for all five fills, whichever was called, and equality
            // shows that the error is printed just once.
            EXPECT_EQ(out, line("dbuff_randf: cuda error ", fault.error));
            EXPECT_TRUE(qorcu_test::same_state(st, qorcu_test::incremented(xs64ss_state(8u), 128)))
                << "the state advances before the allocation is looked at";
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error is reported and cleared";
        }
    }
    EXPECT_EQ(fbuf.read(), std::vector<float>(300, -1.0f));
    EXPECT_EQ(dbuf.read(), std::vector<double>(300, -1.0));
    EXPECT_EQ(ibuf.read(), std::vector<int>(300, -1));
}

TEST_F(RandomFaults, DeviceFillOnANullBufferIsReportedAndChangesNothing) {
    // A GPU would fault on it: the fill says so instead, and leaves the state as it was.
    const std::function<int(xs64ss_state*)> fills[] = {
        [](xs64ss_state* st) { return dbuff_randf(nullptr, 1000, st); },
        [](xs64ss_state* st) { return dbuff_randnf(nullptr, 1000, st); },
        [](xs64ss_state* st) { return dbuff_rand(nullptr, 1000, st); },
        [](xs64ss_state* st) { return dbuff_randn(nullptr, 1000, st); },
        [](xs64ss_state* st) { return dbuff_randint(nullptr, 1000, 0, 10, st); },
    };
    for (const auto& fill : fills) {
        xs64ss_state st(8u);
        int result = 0;
        const std::string out = capture_stdout([&] { result = fill(&st); });
        EXPECT_EQ(result, qorcu_failure);
        EXPECT_EQ(out, line("dbuff_randf: cuda error ", cudaErrorInvalidValue));
        // Unlike a failed allocation, a null buffer is found before the state advances, so the
        // caller can repeat the call with a real buffer and the same state.
        EXPECT_TRUE(qorcu_test::same_state(st, xs64ss_state(8u)));
    }
}

TEST_F(RandomFaults, DeviceFillWithANegativeCountIsRefusedWithoutACrash) {
    // No block, or a negative number of blocks: a grid that the GPU refuses, found before the
    // state changes.
    for (const int n : {-1, -131072, INT_MIN}) {
        // Four elements are enough: with a negative count not one of them may be written.
        device_buffer<float> buf(std::vector<float>(4, -1.0f));
        xs64ss_state st(8u);
        int result = 0;
        const std::string out = capture_stdout([&] { result = dbuff_randf(buf.get(), n, &st); });
        EXPECT_EQ(result, qorcu_failure);
        EXPECT_EQ(out, line("dbuff_randf: cuda error ", cudaErrorInvalidConfiguration)) << "N = " << n;
        EXPECT_TRUE(qorcu_test::same_state(st, xs64ss_state(8u))) << "N = " << n;
        EXPECT_EQ(buf.read(), std::vector<float>(4, -1.0f));
    }
}

TEST_F(RandomFaults, LcgFillWithoutItsSeedsRunsNoKernelAndSaysSo) {
    using waiting_fill = void (*)(float*, int, int*, int, int);
    // The conversion to waiting_fill picks the function with exactly this signature, which a bare
    // name could not do if it had overloads.
    for (const waiting_fill fill : {waiting_fill(dbuff_rand_dpr32), waiting_fill(dbuff_rand_dpr32n)}) {
        device_buffer<float> buf(std::vector<float>(50, -1.0f));
        int seed = 15;
        // One seed for each thread: 2 blocks of 3 threads make 6.
        std::vector<int> seeds(6);
        // The value that the fill must leave in the caller's seed, worked out separately for the
        // same 6 threads.
        const int last = random::lcg::dpr32_thread_seeds(&seed, seeds.data(), 6);
        hostgpu::fail_allocation(1);
        const std::string out = capture_stdout([&] { fill(buf.get(), 50, &seed, 2, 3); });
        // Both fills report under the name dbuff_rand_dpr32, the second one too.
        EXPECT_EQ(out, line("qorcu::dbuff_rand_dpr32 error: ", cudaErrorMemoryAllocation));
        EXPECT_EQ(seed, last) << "the caller's seed is handed on before the launch";
        EXPECT_EQ(buf.read(), std::vector<float>(50, -1.0f));
    }
}

// These cases are found before the seed is handed on, so it must still be 15, whereas a failed
// device allocation comes too late for that.
TEST_F(RandomFaults, LcgFillWithARefusedGeometryOrNoHostMemorySaysSoBeforeAnythingChanges) {
    const struct {
        // The rows cover zero and negative counts and more threads than the 1024 a block may have.
        // In the fifth row the product, about 2.2 million million, does not fit in an int, so it
        // must not wrap round to a size that looks acceptable. The last row has a valid geometry,
        // so only the host allocation can stop it.
        int blocks, threads;
        bool host_memory;  // whether the seeds' host allocation succeeds
        const char* text;
    } table[] = {
        {0, 4, true, cudaGetErrorString(cudaErrorInvalidConfiguration)},
        {4, 0, true, cudaGetErrorString(cudaErrorInvalidConfiguration)},
        {1, 2048, true, cudaGetErrorString(cudaErrorInvalidConfiguration)},
        {-1, 4, true, cudaGetErrorString(cudaErrorInvalidConfiguration)},
        {2147483647, 1025, true, cudaGetErrorString(cudaErrorInvalidConfiguration)},
        {2, 3, false, "out of host memory"},
    };
    for (const auto& row : table) {
        device_buffer<float> buf(std::vector<float>(20, -1.0f));
        int seed = 15;
        // 1 makes the next such allocation fail and 0 arms nothing.
        qorcu_test::fail_nothrow_array_allocation(row.host_memory ? 0 : 1);
        const std::string out =
            capture_stdout([&] { dbuff_rand_dpr32(buf.get(), 20, &seed, row.blocks, row.threads); });
        // Disarmed at once, so that a failure which was not used up cannot hit a later row.
        qorcu_test::fail_nothrow_array_allocation(0);
        EXPECT_EQ(out, std::string("qorcu::dbuff_rand_dpr32 error: ") + row.text + "\n")
            << row.blocks << " x " << row.threads;
        EXPECT_EQ(seed, 15) << row.blocks << " x " << row.threads;
        EXPECT_EQ(buf.read(), std::vector<float>(20, -1.0f));
    }
}

TEST_F(RandomFaults, LcgSelfCheckWithoutItsDeviceBufferReportsAndWritesNothing) {
    const qorcu_test::selfcheck_folder folder;
    // The routine needs its output folder to exist, or the file checked below could not be
    // created.
    folder.make_output_folders();
    hostgpu::fail_allocation(1);
    const std::string out = capture_stdout([] { test_dbuff_rand_dpr32(); });
    EXPECT_EQ(out,
              "Tests of dbuff_rand_dpr32...\n" + line("qorcu::dbuff_rand_dpr32 error: ", cudaErrorMemoryAllocation));
    // The file is opened before the fill and stays empty after the failure. If it had not been
    // created, file_size would throw, so this line checks that it exists as well.
    EXPECT_EQ(std::filesystem::file_size(folder.root() / "run" / "test_scripts" / "test_dbuff_rand_dpr32.bin"), 0u);
}

TEST_F(RandomFaults, HostTimedFillsMakeNoRuntimeCall) {
    // The host fills' self-checks do no GPU work: with the device gone the runtime refuses
    // nothing of theirs, so that no error of theirs is left pending for the caller to take.
    const qorcu_test::keep_global_randstate keep;
    const qorcu_test::selfcheck_folder folder;
    folder.make_output_folders();
    // From here on the runtime refuses calls and counts them, which turns a stray GPU call in a
    // host routine into something the test can see.
    hostgpu::set_device_absent(true);
    for (void (*routine)() : {qorcurand_tests2_1, qorcurand_tests2_3}) {
        // The count is a running total, so it is taken afresh before each routine and compared
        // with itself afterwards.
        const unsigned long refusals = hostgpu::refused_calls();
        const std::string out = capture_stdout(routine);
        EXPECT_EQ(hostgpu::refused_calls(), refusals) << out;
        // The text is searched as well, in case a routine prints an error although the count has
        // not moved.
        EXPECT_EQ(out.find("cuda error"), std::string::npos) << out;
    }
}
