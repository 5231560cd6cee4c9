// Stream-ordered entry points captured into a CUDA graph and replayed: a Philox fill and a tree sum
// of what it wrote, captured on one stream, give the waiting forms' bits at every launch; a new
// capture moves the offset. A waiting form inside a capture fails, and the capture ends
// invalidated, leaving nothing behind.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include "qorcu_test_support.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using namespace ridizur::random;

namespace {

constexpr long long fill_n = 100003;  // partial Philox groups and a partial column of the tree
constexpr std::uint64_t fill_seed = 1234;

class Graphs : public qorcu_test::device_test {
protected:
    void SetUp() override {
        device_test::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&buf_, sizeof(float) * fill_n), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&sum_, sizeof(float)), cudaSuccess);
    }
    void TearDown() override {
        if (stream_ != nullptr) cudaStreamDestroy(stream_);
        cudaFree(buf_);
        cudaFree(sum_);
        cudaGetLastError();
        device_test::TearDown();
    }

    // The fill at `offset` and the sum of what it wrote, captured on the stream; the executable
    // graph, its graph already destroyed.
    cudaGraphExec_t captured_fill_and_sum(std::uint64_t offset) {
        cudaGraph_t graph = nullptr;
        cudaGraphExec_t exec = nullptr;
        EXPECT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
        EXPECT_EQ(dbuff_philox_randf(buf_, fill_n, fill_seed, offset, stream_), qorcu_success);
        EXPECT_EQ(dbuff_tree_sum(buf_, fill_n, sum_, stream_), qorcu_success);
        EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
        EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
        EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
        return exec;
    }

    // Overwrites the outputs, launches the graph and checks the waiting forms' bits.
    void expect_launch_gives_waiting_forms(cudaGraphExec_t exec, std::uint64_t offset, const std::string& what) {
        const qorcu_test::device_buffer<float> want_buf(std::vector<float>(std::size_t(fill_n), 0.0f));
        ASSERT_EQ(dbuff_philox_randf(want_buf.get(), fill_n, fill_seed, offset), qorcu_success);
        const std::vector<float> want = want_buf.read();
        const float want_sum = dbuff_tree_sum(want_buf.get(), fill_n);
        ASSERT_EQ(cudaMemsetAsync(buf_, 0x5A, sizeof(float) * fill_n, stream_), cudaSuccess);
        ASSERT_EQ(cudaMemsetAsync(sum_, 0x5A, sizeof(float), stream_), cudaSuccess);
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess) << what;
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess) << what;
        qorcu_test::expect_same_bytes(qorcu_test::read_device(buf_, int(fill_n)), want, what + ": the fill");
        EXPECT_TRUE(qorcu_test::same_bytes(qorcu_test::read_device(sum_, 1)[0], want_sum)) << what << ": the sum";
    }

    cudaStream_t stream_ = nullptr;
    float* buf_ = nullptr;
    float* sum_ = nullptr;
};

}  // namespace

TEST_F(Graphs, ACapturedFillAndSumGiveTheWaitingFormsBitsAtEveryLaunch) {
    const cudaGraphExec_t at_zero = captured_fill_and_sum(0);
    expect_launch_gives_waiting_forms(at_zero, 0, "first launch");
    expect_launch_gives_waiting_forms(at_zero, 0, "second launch");
    // The offset is the captured launch's argument: moving it takes a new capture.
    const cudaGraphExec_t moved = captured_fill_and_sum(std::uint64_t(fill_n));
    expect_launch_gives_waiting_forms(moved, std::uint64_t(fill_n), "the new capture");
    expect_launch_gives_waiting_forms(at_zero, 0, "the first graph again");
    EXPECT_EQ(cudaGraphExecDestroy(at_zero), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(moved), cudaSuccess);
}

TEST_F(Graphs, AWaitingFormInsideACaptureFailsAndTheCaptureEndsInvalidated) {
    const struct {
        std::string line;  // what the call prints before the runtime's text
        std::function<bool(float*)> failed;
    } rows[] = {
        {"qorcu::dbuff_sum error: ", [](float* b) { return dbuff_sum(b, int(fill_n)) == 0.0f; }},
        {"dbuff_philox_randf: cuda error ",
         [](float* b) { return dbuff_philox_randf(b, fill_n, fill_seed, 0) == qorcu_failure; }},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
        bool failed = false;
        const std::string printed = qorcu_test::capture_stdout([&] { failed = row.failed(buf_); });
        EXPECT_TRUE(failed) << row.line;
        EXPECT_EQ(printed, row.line + cudaGetErrorString(cudaErrorStreamCaptureUnsupported) + "\n");
        cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
        EXPECT_EQ(cudaStreamIsCapturing(stream_, &status), cudaSuccess);
        EXPECT_EQ(status, cudaStreamCaptureStatusInvalidated) << row.line;
        cudaGraph_t graph = reinterpret_cast<cudaGraph_t>(&status);
        EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorStreamCaptureInvalidated) << row.line;
        EXPECT_EQ(graph, nullptr);
        EXPECT_EQ(cudaStreamIsCapturing(stream_, &status), cudaSuccess);
        EXPECT_EQ(status, cudaStreamCaptureStatusNone) << "the capture ended";
        cudaGetLastError();
        EXPECT_EQ(dbuff_tree_sum(buf_, fill_n, sum_, stream_), qorcu_success) << "the stream works again";
        EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    }
}
