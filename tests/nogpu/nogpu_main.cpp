// The no-GPU checks' program: GoogleTest with an environment that makes this a machine without a
// GPU, and the helpers of qorcu_nogpu.hpp.
#include "qorcu_nogpu.hpp"

namespace qorcu_test {

namespace {
// Decides once, before the first test, whether a GPU can be reached, and keeps the answer for the
// fixture, which skips its checks when one was found. The text helpers ask the runtime again on
// each call, so expected messages follow the error it gives at that moment.
bool gpu_found = false;
}  // namespace

void no_gpu_environment::SetUp() {
#if !defined(QORCU_BACKEND_CUDA)
    hostgpu::set_device_absent(true);
#endif
    int devices = 0;
    gpu_found = cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0;
    // Clears the error a failed count may leave pending, so the first check starts without it.
    cudaGetLastError();
}

void no_gpu_environment::TearDown() {
#if !defined(QORCU_BACKEND_CUDA)
    hostgpu::set_device_absent(false);
#endif
}

bool no_gpu_environment::gpu_present() { return gpu_found; }

std::string runtime_error_text() {
    int count = 0;
    const cudaError_t error = cudaGetDeviceCount(&count);
    cudaGetLastError();
    return cudaGetErrorString(error);
}

std::string no_gpu_words() {
#if defined(QORCU_BACKEND_CUDA)
    int count = 0;
    const cudaError_t error = cudaGetDeviceCount(&count);
    cudaGetLastError();
    const bool no_gpu = error == cudaErrorNoDevice || error == cudaErrorInsufficientDriver;
    return no_gpu ? "; no usable GPU or driver was found" : "";
#else
    return "";
#endif
}

bool printed_runtime_error(const std::string& out, const std::string& label) {
    // Nothing is put between label and text, so the label must bring its own trailing space.
    return out.find(label + runtime_error_text()) != std::string::npos;
}

}  // namespace qorcu_test

void NoGpu::SetUp() {
    if (qorcu_test::no_gpu_environment::gpu_present()) {
        GTEST_SKIP() << "a GPU is present: the no-GPU checks need a machine without one";
    }
    no_leak_test::SetUp();
}

void NoGpu::TearDown() {
    cudaGetLastError();
    no_leak_test::TearDown();
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment and deletes it.
    testing::AddGlobalTestEnvironment(new qorcu_test::no_gpu_environment);
    return RUN_ALL_TESTS();
}
