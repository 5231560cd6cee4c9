// No-GPU checks of the arrays and device buffers: each entry point reports the runtime's error
// (or returns its failure code) and returns without crashing or leaking.
#include <qorculib3/qorcu_cudafunctions.hpp>
#include <qorculib3/qorcuarray.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcurarray.hpp>

#include "qorcu_nogpu.hpp"

#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::capture_stdout;
using qorcu_test::printed_runtime_error;
using qorcu_test::runtime_error_text;

namespace {
// Clears the pending error and tells whether it was the runtime's no-GPU error.
bool runtime_error_pending() {
    return capture_stdout([] { cuda_errortrap("x"); }) == "x :" + runtime_error_text() + "\n";
}
}  // namespace

TEST_F(NoGpu, CuarraySendFailsWithItsCodes) {
    cuarray<float> a;
    cuarray<float>* d = nullptr;
    int empty_send = 0, send = 0;
    std::string out = capture_stdout([&] { empty_send = a._device_send_overwrite(&d); });
    EXPECT_EQ(empty_send, -4) << "empty send returns -4";
    EXPECT_EQ(d, nullptr) << "no device copy after -4";
    a.resize(3);
    out += capture_stdout([&] { send = a.device_send(&d); });
    EXPECT_EQ(send, -1) << "send returns -1";
    EXPECT_EQ(d, nullptr) << "no device copy after -1";
    out += capture_stdout([&] { a.device_free(&d); });
    EXPECT_EQ(out, "") << "the array operations print nothing";
    EXPECT_TRUE(runtime_error_pending()) << "the runtime's error is pending";
}

TEST_F(NoGpu, DbuffSumReportsTheRuntimeError) {
    std::vector<float> host(1000, 1.0f);  // never read: no kernel can run
    float sum = -1.0f;
    const std::string out = capture_stdout([&] { sum = dbuff_sum(host.data(), 1000); });
    EXPECT_TRUE(printed_runtime_error(out, "qorcu::dbuff_sum error: ")) << "the message, got: " << out;
    EXPECT_EQ(sum, 0.0f) << "the sum is 0";
}

TEST_F(NoGpu, DbuffMinmaxReportsTheRuntimeError) {
    std::vector<float> host(1000, 1.0f);
    float mn = -1.0f, mx = -1.0f;
    const std::string out = capture_stdout([&] { dbuff_minmax(host.data(), 1000, &mn, &mx); });
    EXPECT_TRUE(printed_runtime_error(out, "qorcu::dbuff_minmax error: ")) << "the message, got: " << out;
    EXPECT_TRUE(mn == 0.0f && mx == 0.0f) << "both results 0";
}

TEST_F(NoGpu, DbuffSetallReportsTheRuntimeError) {
    std::vector<float> host(1000, 1.0f);
    const std::string out = capture_stdout([&] { dbuff_setall(host.data(), 1000, 2.0f, 4, 32); });
    EXPECT_TRUE(printed_runtime_error(out, "qorcu::dbuff_setall error: ")) << "the message, got: " << out;
    EXPECT_EQ(host, std::vector<float>(1000, 1.0f)) << "the buffer is unchanged";
}

// As the stream-ordered fills, the tree reductions find the runtime's error pending before the
// call (a runtime without a usable device keeps it pending), say so and enqueue nothing.
TEST_F(NoGpu, TreeReductionsFindTheRuntimesErrorPendingAndEnqueueNothing) {
    std::vector<float> host(1000, 1.0f);  // never read: nothing is enqueued
    float results[2] = {-1.0f, -1.0f};
    const auto refusal = [](const char* name) {
        return std::string(name) + ": a runtime error was pending before the call (" + runtime_error_text() +
               "); nothing enqueued" + qorcu_test::no_gpu_words() + "\n";
    };
    std::string out = capture_stdout([&] {
        EXPECT_EQ(dbuff_tree_sum(host.data(), 1000, results, cudaStream_t(0)), -1);
        EXPECT_EQ(dbuff_tree_minmax(host.data(), 1000, results, results + 1, cudaStream_t(0)), -1);
    });
    EXPECT_EQ(out, refusal("dbuff_tree_sum") + refusal("dbuff_tree_minmax"));
    EXPECT_TRUE(results[0] == -1.0f && results[1] == -1.0f) << "nothing written";
    out = capture_stdout([&] {
        EXPECT_EQ(dbuff_tree_sum(host.data(), 1000), 0.0f);
        EXPECT_EQ(dbuff_tree_minmax(host.data(), 1000, &results[0], &results[1]), -1);
    });
    EXPECT_EQ(out, refusal("dbuff_tree_sum") + refusal("dbuff_tree_minmax")) << "the waiting forms too";
    EXPECT_TRUE(results[0] == 0.0f && results[1] == 0.0f) << "both results 0";
}

TEST_F(NoGpu, TestCuarrayReportsTheRuntimeError) {
    const std::string out = capture_stdout([] { test_cuarray(); });
    EXPECT_EQ(out, "q1.length=100\nerror: res=-1\ntest_cuarray_sum Error: " + runtime_error_text() +
                       qorcu_test::no_gpu_words() + "\nsum of array: 0\n")
        << "the lines with the runtime's error";
}

TEST_F(NoGpu, TestCuarraySumReportsTheRuntimeErrorAndReturnsZero) {
    cuarray<float> a;
    a.resize(2);
    a.data[0] = 1.5f;
    a.data[1] = 2.5f;
    float sum = -1.0f;
    std::string out = capture_stdout([&] { sum = test_cuarray_sum(&a); });
    EXPECT_EQ(out, "error: res=-1\ntest_cuarray_sum Error: " + runtime_error_text() + qorcu_test::no_gpu_words() + "\n")
        << "the send's code and the error";
    EXPECT_EQ(sum, 0.0f) << "no kernel ran";
    out = capture_stdout([&] { sum = test_cuarray_sum(nullptr); });
    EXPECT_EQ(out, "error: res=-1\n") << "a null array is no send";
    EXPECT_EQ(sum, 0.0f);
}

TEST_F(NoGpu, EarlyResultsOfTheDeviceBufferOperationsMakeNoGpuCall) {
    float* const unused = reinterpret_cast<float*>(16);  // never read: nothing may run
    float mn = -1.0f, mx = -1.0f;
    const std::string out = capture_stdout([&] {
        EXPECT_EQ(dbuff_sum<float>(nullptr, 10), 0.0f);
        EXPECT_EQ(dbuff_sum(unused, 0), 0.0f);
        dbuff_minmax<float>(nullptr, 10, &mn, &mx);
        EXPECT_TRUE(mn == 0.0f && mx == 0.0f);
        mn = mx = -1.0f;
        dbuff_minmax(unused, -3, &mn, &mx);
        EXPECT_TRUE(mn == 0.0f && mx == 0.0f);
        dbuff_setall<float>(nullptr, 10, 1.0f);
        dbuff_setall(unused, 0, 1.0f);
    });
    EXPECT_EQ(out, "") << "nothing printed";
}

TEST_F(NoGpu, CurarrayOperationsLeaveNoMirror) {
    curarray<int>* q = nullptr;
    int push = -1, pull = -1, device_delete = -1;
    std::string out = capture_stdout([&] {
        curarray_new(&q, 4);
        if (q == nullptr) return;
        curarray_device_new(q);
        curarray_resize_array(q, 1, 3);
        push = curarray_push(q);
        pull = curarray_pull(q);
        device_delete = curarray_device_delete(q);
    });
    ASSERT_NE(q, nullptr) << "a host structure";
    EXPECT_EQ(push, 0) << "push without a mirror returns 0";
    EXPECT_EQ(pull, 0) << "pull without a mirror returns 0";
    EXPECT_EQ(device_delete, 0) << "device_delete without a mirror returns 0";
    EXPECT_EQ(q->devptr, nullptr) << "a host structure without mirror";
    EXPECT_EQ(q->Ns[1], 3) << "host contents kept";
    out += capture_stdout([&] { curarray_delete(&q); });
    EXPECT_EQ(q, nullptr) << "delete clears the caller's pointer";
    EXPECT_EQ(out, "") << "the operations print nothing without a mirror";
    EXPECT_TRUE(runtime_error_pending()) << "the runtime's error is pending";
}

TEST_F(NoGpu, TestQorcurarray1ReportsTheRuntimeError) {
    int r = 0;
    const std::string out = capture_stdout([&] { r = test_qorcurarray1(); });
    EXPECT_EQ(out.rfind("test_qorcurarray1:\ndebug error trap 1: " + runtime_error_text() + "\n", 0), 0u)
        << "the first error trap, got: " << out;
    EXPECT_TRUE(printed_runtime_error(out, "debug: error trap 3 :")) << "the last error trap, got: " << out;
    EXPECT_EQ(r, 1) << "returns 1: an error was pending";
}
