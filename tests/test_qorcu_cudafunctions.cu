// GPU runtime diagnostics: the error trap, and the sink of the library's report lines.
#include <qorculib3/qorcu_cudafunctions.hpp>
#include <qorculib3/qorcuarray.hpp>
#include <qorculib3/qorcuarray_tree.hpp>

#include "qorcu_test_support.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace ridizur;

namespace {

QORCU_KERNEL void idle_kf() {}

}  // namespace

TEST(ErrorTrap, SilentWithoutErrorThenReportsAndClearsAFailedLaunch) {
    QORCU_NEEDS_DEVICE();
    int r = -1;
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }), "");
    EXPECT_EQ(r, 0);

    // A launch of no blocks fails on every GPU (a copy from host memory may not, where the GPU
    // can address it).
    qorcu_launch(idle_kf, dim3(0), dim3(1));
    const cudaError_t err = cudaPeekAtLastError();
    ASSERT_NE(err, cudaSuccess);
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }),
              std::string("x :") + cudaGetErrorString(err) + "\n");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(qorcu_test::capture_stdout([&] { r = cuda_errortrap("x"); }), "");
    EXPECT_EQ(r, 0);
}

// ---- the report sink ---------------------------------------------------------------------------

namespace {

// Collects the lines a sink receives and counts sinks running at once (which must never be two).
struct collected {
    std::vector<std::string> lines;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

void collect(const char* line, void* user) {
    collected& c = *static_cast<collected*>(user);
    if (++c.inside > 1) c.overlapped = true;
    c.lines.emplace_back(line);
    --c.inside;
}

// Leaves the calling thread's runtime with an error pending, on either backend and with or
// without a GPU: no device has SIZE_MAX bytes.
void leave_an_error_pending() {
    void* p = nullptr;
    cudaMalloc(&p, SIZE_MAX);
}

// A fixture whose sink collects the lines; standard output again after each test.
class ReportSink : public testing::Test {
protected:
    void SetUp() override { set_report_sink(collect, &got); }
    void TearDown() override {
        set_report_sink(nullptr, nullptr);
        cudaGetLastError();
    }
    collected got;
};

}  // namespace

TEST_F(ReportSink, TakesEveryKindOfReportLineInPlaceOfStandardOutput) {
    std::string error_text;
    const std::string out = qorcu_test::capture_stdout([&] {
        EXPECT_EQ(hbuff_tree_sum(static_cast<const float*>(nullptr), -3), 0.0f);  // an entry point's refusal
        leave_an_error_pending();
        error_text = cudaGetErrorString(cudaPeekAtLastError());
        EXPECT_EQ(cuda_errortrap("trap"), 1);
        leave_an_error_pending();
        EXPECT_EQ(cuda_sync_report("after the launch: %s (100%%)\n"), 1);
        EXPECT_EQ(fwrite_ndarray<float>(nullptr, nullptr, nullptr), qorcu_failure);
    });
    EXPECT_EQ(out, "") << "nothing on standard output";
    const std::vector<std::string> want = {"hbuff_tree_sum: N is negative (-3)\n", "trap :" + error_text + "\n",
                                           "after the launch: " + error_text + " (100%)\n",
                                           "fwrite_ndarray: fp=NULL\n"};
    EXPECT_EQ(got.lines, want);
}

TEST_F(ReportSink, ANullSinkRestoresStandardOutput) {
    set_report_sink(nullptr, nullptr);
    const std::string out = qorcu_test::capture_stdout([] { hbuff_tree_sum(static_cast<const int*>(nullptr), -1); });
    EXPECT_EQ(out, "hbuff_tree_sum: N is negative (-1)\n");
    EXPECT_TRUE(got.lines.empty());
}

TEST_F(ReportSink, ALongLineArrivesWhole) {
    const std::string label(1000, 'x');
    leave_an_error_pending();
    const std::string text = cudaGetErrorString(cudaPeekAtLastError());
    cuda_errortrap(label.c_str());
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0], label + " :" + text + "\n");
}

TEST_F(ReportSink, LinesOfManyThreadsReachItOneAtATime) {
    constexpr int threads = 8, lines_each = 200;
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t)
        reporters.emplace_back([t] {
            for (int k = 0; k < lines_each; ++k) hbuff_tree_sum(static_cast<const double*>(nullptr), -1 - t);
        });
    for (std::thread& r : reporters) r.join();
    EXPECT_FALSE(got.overlapped) << "two lines were handed over at once";
    ASSERT_EQ(got.lines.size(), std::size_t(threads * lines_each));
    std::vector<int> per_thread(threads, 0);
    for (const std::string& line : got.lines) {
        int n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "hbuff_tree_sum: N is negative (%d)", &n), 1) << line;
        ASSERT_TRUE(n <= -1 && n >= -threads) << line;
        ++per_thread[std::size_t(-1 - n)];
    }
    EXPECT_EQ(per_thread, std::vector<int>(threads, lines_each));
}

TEST_F(ReportSink, ASinkThatCallsTheLibraryGetsTheLinesItCauses) {
    struct echo {
        std::vector<std::string> lines;
    } e;
    set_report_sink(
        [](const char* line, void* user) {
            auto& lines = static_cast<echo*>(user)->lines;
            lines.emplace_back(line);
            if (lines.size() == 1) hbuff_tree_sum(static_cast<const float*>(nullptr), -2);
        },
        &e);
    hbuff_tree_sum(static_cast<const float*>(nullptr), -1);
    EXPECT_EQ(e.lines, (std::vector<std::string>{"hbuff_tree_sum: N is negative (-1)\n",
                                                 "hbuff_tree_sum: N is negative (-2)\n"}));
}
