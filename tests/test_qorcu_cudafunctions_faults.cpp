// The library's own handling of device memory and runtime errors, under the stand-in's faults:
// the owning device block that every temporary device allocation goes through (its stream-ordered
// form too), and the report
// after a launch printing a caller's format as text.
#include <qorculib3/qorculib3.hpp>
#include <qorculib3/detail/qorcu_device_block.hpp>

#include "qorcu_host_faults.hpp"

#include <string>
#include <utility>

using ridizur::detail::device_block;
using ridizur::detail::release_handle;
using ridizur::detail::stream_block;

namespace {

class RuntimeFaults : public qorcu_test::fault_test {};

}  // namespace

TEST_F(RuntimeFaults, DeviceBlockFreesWhatItHoldsOnceAndHandsItOnWhenMoved) {
    const std::size_t before = hostgpu::live_blocks();
    {
        device_block<double> a(100);
        ASSERT_TRUE(a.held());
        EXPECT_TRUE(hostgpu::is_device_range(a.get(), 100 * sizeof(double)));
        double* const address = a.get();
        device_block<double> b(std::move(a));
        EXPECT_FALSE(a.held());  // NOLINT(bugprone-use-after-move): the moved-from state is under test
        EXPECT_EQ(b.get(), address);
        device_block<double> c(10);
        c = std::move(b);  // c's own block is freed, b's handed on
        EXPECT_EQ(c.get(), address);
        EXPECT_EQ(hostgpu::live_blocks(), before + 1);
    }
    EXPECT_EQ(hostgpu::live_blocks(), before) << "each block freed at scope end";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "and freed once";
}

TEST_F(RuntimeFaults, DeviceBlockThatCannotBeHadHoldsNothingAndLeavesTheErrorPending) {
    hostgpu::fail_allocation(1);
    {
        const device_block<int> block(16);
        EXPECT_FALSE(block.held());
        EXPECT_EQ(block.get(), nullptr);
    }
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << "for the report that follows";
    // An empty block makes no runtime call: with the device gone nothing is refused.
    hostgpu::set_device_absent(true);
    const unsigned long refusals = hostgpu::refused_calls();
    { const device_block<int> empty; }
    EXPECT_TRUE(release_handle<int>(nullptr));
    EXPECT_EQ(hostgpu::refused_calls(), refusals);
}

TEST_F(RuntimeFaults, ACallersHandleWhoseReleaseIsRefusedStaysTheCallers) {
    int* handle = device_block<int>(8).release();
    ASSERT_NE(handle, nullptr);
    hostgpu::set_device_absent(true);
    EXPECT_FALSE(release_handle(handle));
    hostgpu::set_device_absent(false);
    cudaGetLastError();
    EXPECT_TRUE(hostgpu::is_device_range(handle, 8 * sizeof(int))) << "still live, for another try";
    EXPECT_TRUE(release_handle(handle));
    EXPECT_FALSE(hostgpu::is_device_range(handle, 8 * sizeof(int)));
}

TEST_F(RuntimeFaults, AStreamOrderedBlockIsFreedInTheStreamsOrder) {
    // Work enqueued before the free may still use the block: it stays live until the free runs.
    hostgpu::defer_streams(true);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    const std::size_t before = hostgpu::live_blocks();
    {
        stream_block<int> moved;
        {
            stream_block<int> block(64, s);
            ASSERT_TRUE(block.held());
            moved = std::move(block);  // the stream goes with the block
        }
        EXPECT_TRUE(moved.held());
    }
    EXPECT_EQ(hostgpu::live_blocks(), before + 1) << "the free is enqueued, not run";
    EXPECT_EQ(hostgpu::pending_operations(), 1u);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(hostgpu::live_blocks(), before);
    hostgpu::fail_allocation(1);
    EXPECT_FALSE(stream_block<int>(64, s).held());
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation) << "pending for the report that follows";
    EXPECT_EQ(hostgpu::pending_operations(), 0u) << "nothing to free";
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(RuntimeFaults, SyncReportPrintsTheFormatAsTextWithTheErrorInPlaceOfItsFirstPercentS) {
    // A conversion other than the first %s prints as written: nothing reads an argument that was
    // never passed.
    const struct {
        const char* format;
        std::string printed;
    } table[] = {
        {"after the launch: %s\n", "after the launch: <e>\n"},
        {"100%% done, %s (%d %s)\n", "100% done, <e> (%d %s)\n"},
        {"%n%x%s", "%n%x<e>"},
        {"no conversion\n", "no conversion\n"},
    };
    const std::string text = cudaGetErrorString(cudaErrorMemoryAllocation);
    for (const auto& row : table) {
        hostgpu::fail_allocation(1);
        EXPECT_FALSE(device_block<char>(1).held());
        int reported = 0;
        const std::string out = qorcu_test::capture_stdout([&] { reported = ridizur::cuda_sync_report(row.format); });
        std::string expected = row.printed;
        const std::size_t at = expected.find("<e>");
        if (at != std::string::npos) expected.replace(at, 3, text);
        EXPECT_EQ(out, expected) << row.format;
        EXPECT_EQ(reported, 1);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported and cleared";
    }
}
