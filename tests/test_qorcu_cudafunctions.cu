// GPU runtime diagnostics: the error trap.
#include <qorculib3/qorcu_cudafunctions.hpp>

#include "qorcu_test_support.hpp"

#include <string>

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
