// No-GPU checks of the arrays and device buffers: each entry point reports the runtime's error
// (or returns its failure code) and returns without crashing or leaking.
#include <qorculib3/qorcu_cudafunctions.hpp>
#include <qorculib3/qorcuarray.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcurarray.hpp>

#include "nogpu_check.hpp"

#include <vector>

using namespace ridizur;

namespace {
// Clears the pending error and tells whether it was the runtime's no-GPU error.
bool runtime_error_pending() {
    return nogpu::capture([] { cuda_errortrap("x"); }) == "x :" + nogpu::runtime_error_text() + "\n";
}
}  // namespace

NOGPU_CHECK(cuarray_send_fails_with_its_codes) {
    cuarray<float> a;
    cuarray<float>* d = nullptr;
    std::string out = nogpu::capture([&] { ctx.expect(a._device_send_overwrite(&d) == -4, "empty send returns -4"); });
    ctx.expect(d == nullptr, "no device copy after -4");
    a.resize(3);
    out += nogpu::capture([&] { ctx.expect(a.device_send(&d) == -1, "send returns -1"); });
    ctx.expect(d == nullptr, "no device copy after -1");
    out += nogpu::capture([&] { a.device_free(&d); });
    ctx.expect(out.empty(), "the array operations print nothing, got: " + out);
    ctx.expect(runtime_error_pending(), "the runtime's error is pending");
}

NOGPU_CHECK(dbuff_sum_reports_the_runtime_error) {
    std::vector<float> host(1000, 1.0f);  // never read: no kernel can run
    float sum = -1.0f;
    const std::string out = nogpu::capture([&] { sum = dbuff_sum(host.data(), 1000); });
    ctx.expect(nogpu::printed_runtime_error(out, "qorcu::dbuff_sum error: "), "the message, got: " + out);
    ctx.expect(sum == 0.0f, "the sum is 0");
}

NOGPU_CHECK(dbuff_minmax_reports_the_runtime_error) {
    std::vector<float> host(1000, 1.0f);
    float mn = -1.0f, mx = -1.0f;
    const std::string out = nogpu::capture([&] { dbuff_minmax(host.data(), 1000, &mn, &mx); });
    ctx.expect(nogpu::printed_runtime_error(out, "qorcu::dbuff_minmax error: "), "the message, got: " + out);
    ctx.expect(mn == 0.0f && mx == 0.0f, "both results 0");
}

NOGPU_CHECK(dbuff_setall_reports_the_runtime_error) {
    std::vector<float> host(1000, 1.0f);
    const std::string out = nogpu::capture([&] { dbuff_setall(host.data(), 1000, 2.0f, 4, 32); });
    ctx.expect(nogpu::printed_runtime_error(out, "qorcu::dbuff_setall error: "), "the message, got: " + out);
    ctx.expect(host == std::vector<float>(1000, 1.0f), "the buffer is unchanged");
}

NOGPU_CHECK(test_cuarray_reports_the_runtime_error) {
    const std::string out = nogpu::capture([] { test_cuarray(); });
    ctx.expect(out == "q1.length=100\nerror: res=-1\ntest_cuarray_sum Error: " + nogpu::runtime_error_text() +
                          "\nsum of array: 0\n",
               "the lines with the runtime's error, got: " + out);
}

NOGPU_CHECK(curarray_operations_leave_no_mirror) {
    curarray<int>* q = nullptr;
    std::string out = nogpu::capture([&] {
        curarray_new(&q, 4);
        if (q == nullptr) return;
        curarray_device_new(q);
        curarray_resize_array(q, 1, 3);
        ctx.expect(curarray_push(q) == 0, "push without a mirror returns 0");
        ctx.expect(curarray_pull(q) == 0, "pull without a mirror returns 0");
        ctx.expect(curarray_device_delete(q) == 0, "device_delete without a mirror returns 0");
    });
    ctx.expect(q != nullptr && q->devptr == nullptr, "a host structure without mirror");
    ctx.expect(q != nullptr && q->Ns[1] == 3, "host contents kept");
    out += nogpu::capture([&] { curarray_delete(&q); });
    ctx.expect(q == nullptr, "delete clears the caller's pointer");
    ctx.expect(out.empty(), "the operations print nothing without a mirror, got: " + out);
    ctx.expect(runtime_error_pending(), "the runtime's error is pending");
}

NOGPU_CHECK(test_qorcurarray1_reports_the_runtime_error) {
    int r = 0;
    const std::string out = nogpu::capture([&] { r = test_qorcurarray1(); });
    ctx.expect(out.rfind("test_qorcurarray1:\ndebug error trap 1: " + nogpu::runtime_error_text() + "\n", 0) == 0,
               "the first error trap, got: " + out);
    ctx.expect(nogpu::printed_runtime_error(out, "debug: error trap 3 :"), "the last error trap");
    ctx.expect(r == 1, "returns 1: an error was pending");
}
