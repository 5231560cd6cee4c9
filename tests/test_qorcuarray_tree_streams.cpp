// The stream-ordered tree reductions on the stand-in's deferred streams: enqueued and not run until
// the host waits, so that nothing on their path waits for the device or the stream; ordered after
// their stream's earlier work and before its later work; nothing enqueued over a pending error.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray_tree.hpp>

#include "qorcu_host_faults.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::same_bytes;

namespace {

// Each test gets a non-blocking stream, 300000 floats on the device and room for three results.
// Tests turn deferral on themselves, after the copies made here, so the buffer's contents are in
// place before anything is held back.
class TreeStreams : public qorcu_test::fault_test {
protected:
    void SetUp() override {
        fault_test::SetUp();
        ASSERT_EQ(cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking), cudaSuccess);
        values_.resize(300000);
        // The values repeat every 1009 elements and run from -100 to about 273. Most are not exact
        // in binary, so additions round, and a different order of adding can show up in the bit
        // comparisons.
        for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = float(i % 1009) * 0.37f - 100.0f;
        ASSERT_EQ(cudaMalloc(&buf_, sizeof(float) * values_.size()), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&out_, sizeof(float) * 3), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(buf_, values_.data(), sizeof(float) * values_.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
        // No reduction of these values gives -1: the minimum is -100, the maximum about 273 and
        // the sum about 25.9 million. A result that still reads -1 was therefore not written.
        const float unwritten[3] = {-1.0f, -1.0f, -1.0f};
        ASSERT_EQ(cudaMemcpy(out_, unwritten, sizeof unwritten, cudaMemcpyHostToDevice), cudaSuccess);
    }
    void TearDown() override {
        // Deferral goes off here and not in the tests, so that a test that stops early at a failed
        // ASSERT does not pass the mode on to the next one.
        hostgpu::defer_streams(false);
        cudaStreamDestroy(stream_);
        cudaFree(buf_);
        cudaFree(out_);
        fault_test::TearDown();
    }
    // The three results, copied on the legacy stream, which the non-blocking stream does not follow.
    std::vector<float> results() const {
        std::vector<float> r(3);
        // EXPECT, because ASSERT returns without a value and so cannot stand in a function that
        // returns one.
        EXPECT_EQ(cudaMemcpy(r.data(), out_, sizeof(float) * 3, cudaMemcpyDeviceToHost), cudaSuccess);
        return r;
    }
    long long n() const { return static_cast<long long>(values_.size()); }

    cudaStream_t stream_ = nullptr;
    std::vector<float> values_;
    float* buf_ = nullptr;
    float* out_ = nullptr;
};

}  // namespace

TEST_F(TreeStreams, EnqueuedWorkWaitsForTheStreamAndThenGivesTheWaitingFormsBits) {
    // The reference values come from the waiting forms before deferral starts; the stream forms
    // must later reproduce them bit for bit.
    const float sum = dbuff_tree_sum(buf_, n());
    float lo = 0, hi = 0;
    ASSERT_EQ(dbuff_tree_minmax(buf_, n(), &lo, &hi), qorcu_success);
    hostgpu::defer_streams(true);
    ASSERT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_success);
    // The sum goes to the first float, the minimum to the second and the maximum to the third, so
    // both calls can be pending together without overwriting each other.
    ASSERT_EQ(dbuff_tree_minmax(buf_, n(), out_ + 1, out_ + 2, stream_), qorcu_success);
    // Had either call waited for the device or the stream, its work would have run by now.
    EXPECT_GT(hostgpu::pending_operations(), 0u);
    EXPECT_EQ(results(), std::vector<float>(3, -1.0f)) << "read before the stream's work ran: still unwritten";
    // Not ready is the wanted answer here: neither the copy in results() nor the query itself may
    // have driven the stream's work.
    EXPECT_EQ(cudaStreamQuery(stream_), cudaErrorNotReady);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    const std::vector<float> r = results();
    // Bits are compared because == would let -0 pass for 0. The host's reduction has to agree as
    // well, not just the two device forms.
    EXPECT_TRUE(same_bytes(r[0], sum) && same_bytes(r[0], hbuff_tree_sum(values_.data(), n())));
    EXPECT_TRUE(same_bytes(r[1], lo) && same_bytes(r[2], hi));
    EXPECT_EQ(hostgpu::pending_operations(), 0u) << "the scratch block was freed in stream order too";
    float wlo = 0, whi = 0;
    // Deferral is still on, yet this form returns the sum by value, so it has to wait for its own
    // work.
    EXPECT_TRUE(same_bytes(dbuff_tree_sum(buf_, n()), sum)) << "the waiting form waits, deferred or not";
    EXPECT_EQ(dbuff_tree_minmax(buf_, n(), &wlo, &whi), qorcu_success);
    EXPECT_TRUE(same_bytes(wlo, lo) && same_bytes(whi, hi));
}

// The order to keep is set, sum, event, then the copy on the second stream. Only the second stream
// is synchronised, so the first stream's work has to be pulled in through the event.
TEST_F(TreeStreams, ASecondStreamThatWaitsOnAnEventAfterTheSumSeesIt) {
    hostgpu::defer_streams(true);
    cudaStream_t second = nullptr;
    cudaEvent_t summed = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&summed), cudaSuccess);
    // The stream's earlier work: the buffer is set to ones before the sum reads it.
    const std::vector<float> ones(values_.size(), 1.0f);
    // The source vector has to live until the synchronisation below, since a deferred copy reads
    // it only then.
    ASSERT_EQ(cudaMemcpyAsync(buf_, ones.data(), sizeof(float) * ones.size(), cudaMemcpyHostToDevice, stream_),
              cudaSuccess);
    ASSERT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_success);
    // The event covers what the stream was given before this call. Recorded ahead of the sum, it
    // would let the second stream copy an unwritten value.
    ASSERT_EQ(cudaEventRecord(summed, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(second, summed), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(out_ + 1, out_, sizeof(float), cudaMemcpyDeviceToDevice, second), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    const std::vector<float> r = results();
    // Equality is exact: 300000 and every partial sum of ones are whole numbers below 2^24, which
    // a float holds without rounding. A sum that ran before the set would give about 25.9 million
    // instead.
    EXPECT_EQ(r[1], float(n())) << "the copy on the second stream ran after the sum, and the sum after the set";
    cudaEventDestroy(summed);
    cudaStreamDestroy(second);
}

TEST_F(TreeStreams, AMissingWaitShowsAsUnwrittenMemory) {
    hostgpu::defer_streams(true);
    ASSERT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_success);
    float read_too_early = 0.0f;
    std::memcpy(&read_too_early, out_, sizeof read_too_early);  // the host backend's device memory, read at once
    // The early value is already in a local variable, so whatever the waiting form runs now cannot
    // change it.
    EXPECT_NE(read_too_early, dbuff_tree_sum(buf_, n())) << "without the stream's wait the sum is not there yet";
}

TEST_F(TreeStreams, OverAPendingErrorNothingIsEnqueuedAndTheErrorStays) {
    hostgpu::defer_streams(true);
    // The device number does not exist, so the call fails and leaves its error pending for the
    // reductions to find.
    cudaSetDevice(7);  // the caller's failed call
    const std::size_t before = hostgpu::pending_operations();
    const std::string printed = qorcu_test::capture_stdout([&] {
        EXPECT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_failure);
        EXPECT_EQ(dbuff_tree_minmax(buf_, n(), out_, out_ + 1, stream_), qorcu_failure);
    });
    EXPECT_EQ(hostgpu::pending_operations(), before) << "nothing enqueued";
    // cudaGetLastError also clears what it returns, so this line both proves that the error
    // survived two refused calls and removes it.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << "the caller's error, still pending";
    // A search, since the minmax call may add text of its own to the same capture.
    EXPECT_NE(printed.find("dbuff_tree_sum: a runtime error was pending before the call"), std::string::npos)
        << printed;
}

TEST_F(TreeStreams, AFailedScratchAllocationIsTheCallsOwnErrorAndEnqueuesNothing) {
    hostgpu::defer_streams(true);
    const std::size_t before = hostgpu::pending_operations();
    hostgpu::fail_allocation(1);
    const std::string printed =
        qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_failure); });
    // This error arose inside the call, so it is printed and cleared, unlike one that was pending
    // before the call, which is left to the caller.
    EXPECT_EQ(printed,
              std::string("dbuff_tree_sum: cuda error ") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
    EXPECT_EQ(hostgpu::pending_operations(), before);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported and cleared";
}

TEST_F(TreeStreams, WithoutMemoryPoolsTheStreamFormsRefuseInOneLineAndTheWaitingFormsStillReduce) {
    // The expected values come from the host reductions, which the switch of the pools below
    // cannot affect.
    const float sum = hbuff_tree_sum(values_.data(), n());
    float lo = 0, hi = 0;
    ASSERT_EQ(hbuff_tree_minmax(values_.data(), n(), &lo, &hi), qorcu_success);
    hostgpu::set_memory_pools(false);
    const std::string tail =
        ": the device has no memory pools, which the stream form needs for its scratch (the "
        "waiting form allocates without them)\n";
    const std::size_t before = hostgpu::pending_operations();
    hostgpu::defer_streams(true);
    std::string printed =
        qorcu_test::capture_stdout([&] { EXPECT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_failure); });
    // The whole output is compared, so a second line from a failed runtime call would show.
    EXPECT_EQ(printed, "dbuff_tree_sum" + tail);
    printed = qorcu_test::capture_stdout(
        [&] { EXPECT_EQ(dbuff_tree_minmax(buf_, n(), out_, out_ + 1, stream_), qorcu_failure); });
    EXPECT_EQ(printed, "dbuff_tree_minmax" + tail);
    EXPECT_EQ(hostgpu::pending_operations(), before) << "nothing enqueued";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "no runtime error left";
    // The empty sum still has a result to deliver: 0 must replace the -1 in the first float, which
    // is checked after the synchronisation below.
    EXPECT_EQ(dbuff_tree_sum(buf_, 0, out_, stream_), qorcu_success) << "an empty buffer needs no scratch";
    hostgpu::defer_streams(false);
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_TRUE(same_bytes(results()[0], 0.0f));
    printed = qorcu_test::capture_stdout([&] {
        EXPECT_TRUE(same_bytes(dbuff_tree_sum(buf_, n()), sum));
        float dlo = 0, dhi = 0;
        EXPECT_EQ(dbuff_tree_minmax(buf_, n(), &dlo, &dhi), qorcu_success);
        EXPECT_TRUE(same_bytes(dlo, lo) && same_bytes(dhi, hi)) << dlo << " " << dhi;
    });
    EXPECT_EQ(printed, "") << "the waiting forms allocate without the pools";
}

TEST_F(TreeStreams, TheScratchBlockStaysMappedAcrossSynchronisations) {
    ASSERT_EQ(dbuff_tree_sum(buf_, n(), out_, stream_), qorcu_success);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    cudaMemPool_t pool;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    std::uint64_t threshold = 0;
    // The threshold is how many bytes the pool may hold on to when a synchronisation would
    // otherwise hand unused memory back. At its default of 0 the scratch could be unmapped and
    // mapped again around each wait.
    ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
    // Rounded up to whole groups of 32: (300000 + 31) / 32 gives 9375 columns, so the threshold
    // must be at least 37500 bytes.
    const std::uint64_t columns = (std::uint64_t(n()) + 31) / 32;  // a leaf a column here
    EXPECT_GE(threshold, sizeof(float) * columns) << "the pool keeps at least the block of the columns' values";
}
