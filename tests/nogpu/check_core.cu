// No-GPU checks of the library core.
#include <qorculib3/qorcu_cudafunctions.hpp>

#include "qorcu_nogpu.hpp"

using qorcu_test::capture_stdout;
using qorcu_test::runtime_error_text;

TEST_F(NoGpu, CudaErrortrapReportsTheRuntimeError) {
    void* p = nullptr;
    EXPECT_NE(cudaMalloc(&p, 64), cudaSuccess) << "cudaMalloc fails";
    int r = 0;
    const std::string out = capture_stdout([&] { r = ridizur::cuda_errortrap("x"); });
    EXPECT_EQ(r, 1) << "cuda_errortrap returns 1";
    EXPECT_EQ(out, "x :" + runtime_error_text() + "\n") << "the label and the runtime's text";
}

TEST_F(NoGpu, CudaSyncReportReportsTheRuntimeError) {
    int r = 0;
    const std::string out = capture_stdout([&] { r = ridizur::cuda_sync_report("after the launch: %s\n"); });
    EXPECT_EQ(r, 1) << "cuda_sync_report returns 1";
    EXPECT_EQ(out, "after the launch: " + runtime_error_text() + "\n") << "the format with the runtime's text";
}
