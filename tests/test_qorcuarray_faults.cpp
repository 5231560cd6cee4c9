// Arrays and device buffers when memory runs out or copies fail: every result code of the device
// copy, the device buffer operations and the mirrored array under the stand-in's fault injection,
// and host allocations failing on demand. No device memory may be left that nobody holds.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_host_faults.hpp"
#include "qorcu_test_support.hpp"

#include <new>
#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;

namespace {

// Fails the k-th next device allocation for the duration of a call, then clears the pending error.
template <class F>
std::string with_device_allocation_failing(int k, F f) {
    hostgpu::fail_allocation(k);
    std::string out = capture_stdout(f);
    hostgpu::fail_allocation(0);
    cudaGetLastError();
    return out;
}

class ArrayFaults : public qorcu_test::fault_test {};

}  // namespace

// ---- cuarray ---------------------------------------------------------------------------------

TEST_F(ArrayFaults, EveryFailedAllocationOfASendReturnsItsCodeAndHoldsNothing) {
    struct row {
        bool empty;
        int failing;  // which device allocation of the send fails
        int code;
    };
    const row rows[] = {{false, 1, -1}, {false, 2, -2}, {true, 1, -4}};
    for (const row& r : rows) {
        cuarray<float> a;
        if (!r.empty) a.resize(4);
        cuarray<float> earlier;
        earlier.resize(2);
        cuarray<float>* d = nullptr;
        ASSERT_EQ(earlier.device_send(&d), 1);
        int code = 0;
        with_device_allocation_failing(r.failing, [&] { code = a._device_send_overwrite(&d); });
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(d, nullptr) << "code " << r.code;
        EXPECT_EQ(hostgpu::live_blocks(), 0u) << "code " << r.code << ": the earlier copy and the partial one are gone";
    }
}

TEST_F(ArrayFaults, AFailedElementCopyLeavesACopyThatDeviceFreeReleases) {
    // Elements at a device address cannot be copied as host memory: the stand-in refuses the copy.
    const device_buffer<float> elsewhere(std::vector<float>(3, 1.0f));
    cuarray<float> a;
    a.length = 3;
    a.data = elsewhere.get();
    cuarray<float>* d = nullptr;
    EXPECT_EQ(a._device_send_overwrite(&d), -3);
    a.data = nullptr;  // not the array's own block
    a.length = 0;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(hostgpu::live_blocks(), 3u) << "the buffer, the structure and its block";
    a.device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(hostgpu::live_blocks(), 1u);

    // The same failure in an in-place update gives -1 and keeps the device copy.
    cuarray<float> b;
    b.resize(3);
    ASSERT_EQ(b.device_send(&d), 1);
    cuarray<float>* const held = d;
    float* const own = b.data;
    b.data = elsewhere.get();
    EXPECT_EQ(b.device_send(&d), -1);
    b.data = own;
    EXPECT_EQ(d, held);
    b.device_free(&d);
    cudaGetLastError();
}

TEST_F(ArrayFaults, SendReplacingACopyFailsWithoutLeaving) {
    cuarray<float> a;
    a.resize(2);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    a.resize(3);
    int code = 0;
    with_device_allocation_failing(2, [&] { code = a.device_send(&d); });
    EXPECT_EQ(code, -2);
    EXPECT_EQ(d, nullptr);
}

TEST_F(ArrayFaults, SelfCheckSumReportsAMissingResultOrCopyAndRunsNoKernel) {
    cuarray<float> a;
    a.resize(2);
    a.data[0] = 1.5f;
    a.data[1] = 2.5f;
    struct row {
        int failing;
        const char* printed;
    };
    const row rows[] = {
        {1, "error: res=1\ntest_cuarray_sum Error: out of device memory\n"},   // the result float
        {2, "error: res=-1\ntest_cuarray_sum Error: out of device memory\n"},  // the device copy
        {3, "error: res=-2\ntest_cuarray_sum Error: out of device memory\n"},  // the copy's block
    };
    for (const row& r : rows) {
        float sum = -1.0f;
        EXPECT_EQ(with_device_allocation_failing(r.failing, [&] { sum = test_cuarray_sum(&a); }), r.printed);
        EXPECT_EQ(sum, 0.0f);
        EXPECT_EQ(hostgpu::live_blocks(), 0u);
    }
}

// ---- device buffer operations ------------------------------------------------------------------

TEST_F(ArrayFaults, ReductionsReportAFailedPartialBufferAndRunNoKernel) {
    const device_buffer<float> buf(std::vector<float>(5000, 1.0f));
    float sum = -1.0f;
    EXPECT_EQ(with_device_allocation_failing(1, [&] { sum = dbuff_sum(buf.get(), 5000); }),
              "qorcu::dbuff_sum error: out of device memory\n");
    EXPECT_EQ(sum, 0.0f);
    for (const int failing : {1, 2}) {
        float mn = -1.0f, mx = -1.0f;
        EXPECT_EQ(with_device_allocation_failing(failing, [&] { dbuff_minmax(buf.get(), 5000, &mn, &mx); }),
                  "qorcu::dbuff_minmax error: out of device memory\n");
        EXPECT_EQ(mn, 0.0f);
        EXPECT_EQ(mx, 0.0f);
        EXPECT_EQ(hostgpu::live_blocks(), 1u);
    }
}

TEST_F(ArrayFaults, EarlyResultsMakeNoGpuCall) {
    const device_buffer<float> buf(std::vector<float>(4, 1.0f));
    hostgpu::fail_allocation(1);  // still armed afterwards only if nothing was allocated
    float mn = 1.0f, mx = 1.0f;
    const std::string out = capture_stdout([&] {
        EXPECT_EQ(dbuff_sum(buf.get(), 0), 0.0f);
        EXPECT_EQ(dbuff_sum<float>(nullptr, 4), 0.0f);
        dbuff_minmax(buf.get(), -1, &mn, &mx);
        dbuff_minmax<float>(nullptr, 4, &mn, &mx);
        dbuff_setall(buf.get(), 0, 2.0f, 0, 0);
        dbuff_setall<float>(nullptr, 4, 2.0f, 0, 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "no failed launch";
    void* probe = nullptr;
    EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "no allocation was made";
    EXPECT_EQ(buf.read(), std::vector<float>(4, 1.0f));
}

// ---- mirrored array --------------------------------------------------------------------------

namespace {

// A mirrored array of `n` sub-arrays of `size` elements each, with its mirror pushed.
curarray<int>* mirrored(int n, int size) {
    curarray<int>* q = nullptr;
    curarray_new(&q, n);
    for (int j = 0; j < n; ++j) curarray_resize_array(q, j, size);
    curarray_device_new(q);
    return q;
}

}  // namespace

TEST_F(ArrayFaults, MirrorThatCannotBeMadeLeavesNothingBehind) {
    // Allocations of curarray_device_new over 3 sub-arrays: count list, 3 blocks, address list,
    // structure. A lost block leaves a mirror without it; a lost list or structure leaves none.
    for (int failing = 1; failing <= 6; ++failing) {
        curarray<int>* q = nullptr;
        curarray_new(&q, 3);
        for (int j = 0; j < 3; ++j) curarray_resize_array(q, j, 2);
        with_device_allocation_failing(failing, [&] { curarray_device_new(q); });
        const bool lost_block = failing >= 2 && failing <= 4;
        EXPECT_EQ(q->devptr != nullptr, lost_block) << "allocation " << failing;
        if (!lost_block) {
            EXPECT_EQ(hostgpu::live_blocks(), 0u) << "allocation " << failing;
        }
        if (lost_block) {
            // The kernel skips the missing block; the next push makes it.
            qorcu_launch(test_qorcurarray1_kf1, dim3(4), dim3(1), q->devptr);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(curarray_push(q), 1); }), "");
            EXPECT_EQ(hostgpu::live_blocks(), 3u + 3u);
        }
        EXPECT_EQ(q->Ns[1], 2) << "host contents untouched";
        curarray_delete(&q);
        EXPECT_EQ(hostgpu::live_blocks(), 0u) << "allocation " << failing;
    }
}

TEST_F(ArrayFaults, PushReplacesExactlyTheResizedBlocks) {
    curarray<int>* q = mirrored(10, 5);
    std::vector<int*> before(q->devarrays, q->devarrays + 10);
    for (int j = 0; j < 10; j += 2) curarray_resize_array(q, j, 7);
    // Five blocks change size, and the mirror's two lists are made anew: the eighth allocation
    // from here on would fail, and is still armed.
    hostgpu::fail_allocation(8);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(curarray_push(q), 1); }), "");
    void* probe = nullptr;
    EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "exactly seven allocations";
    cudaGetLastError();
    for (int j = 0; j < 10; ++j) {
        EXPECT_TRUE(hostgpu::is_device_range(q->devarrays[j], sizeof(int) * q->Ns[j])) << j;
        EXPECT_FALSE(hostgpu::is_device_range(q->devarrays[j], sizeof(int) * q->Ns[j] + 1)) << j << ": its own size";
        if (j % 2 == 1) {
            EXPECT_EQ(q->devarrays[j], before[j]) << j;
        }
    }
    curarray_delete(&q);
}

TEST_F(ArrayFaults, PullOfAResizedSubArrayWhoseMirrorHasNoBlockGivesItsCountOfZeros) {
    curarray<int>* q = nullptr;
    curarray_new(&q, 3);
    for (int j = 0; j < 3; ++j) {
        curarray_resize_array(q, j, 2);
        for (int k = 0; k < 2; ++k) q->hostarrays[j][k] = 10 * j + k + 1;
    }
    with_device_allocation_failing(3, [&] { curarray_device_new(q); });  // sub-array 1's block (see above)
    ASSERT_TRUE(q->devptr != nullptr && q->devarrays[1] == nullptr);
    curarray_resize_array(q, 1, 5);  // the host differs from the mirror's count of 2
    for (int k = 0; k < 5; ++k) q->hostarrays[1][k] = 99;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(curarray_pull(q), 1); }), "");
    const std::vector<int> want[] = {{1, 2}, {0, 0}, {21, 22}};
    for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(q->Ns[j], 2) << j;
        EXPECT_EQ(std::vector<int>(q->hostarrays[j], q->hostarrays[j] + 2), want[j]) << j;
    }
    EXPECT_EQ(q->devarrays[1], nullptr) << "still no block: the next push makes it";
    curarray_delete(&q);
}

TEST_F(ArrayFaults, PullWithoutHostMemoryLeavesTheHostAsItWas) {
    curarray<int>* q = mirrored(3, 0);
    for (int j = 0; j < 3; ++j) curarray_resize_array(q, j, 4);
    curarray_push(q);
    qorcu_launch(test_qorcurarray1_kf1, dim3(3), dim3(1), q->devptr);
    for (int j = 0; j < 3; ++j) curarray_resize_array(q, j, 0);  // the host forgets, the mirror keeps
    // The pull's host allocations: its two temporary lists, its list of new storage, then the
    // storage of sub-arrays 0, 1 and 2.
    for (int failing = 1; failing <= 6; ++failing) {
        qorcu_test::fail_nothrow_array_allocation(failing);
        EXPECT_EQ(curarray_pull(q), -1) << failing;
        qorcu_test::fail_nothrow_array_allocation(0);
        for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(q->Ns[j] == 0 && q->hostarrays[j] == nullptr)
                << "allocation " << failing << ", sub-array " << j;
        }
    }
    EXPECT_EQ(curarray_pull(q), 1);
    for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(q->Ns[j], 4);
        EXPECT_EQ(std::vector<int>(q->hostarrays[j], q->hostarrays[j] + 4), (std::vector<int>{0, 1, 2, 3}));
    }
    curarray_delete(&q);
}

TEST_F(ArrayFaults, MissingHostMemoryChangesNothing) {
    curarray<int>* q = mirrored(2, 3);
    q->hostarrays[0][2] = 9;
    qorcu_test::fail_nothrow_array_allocation(1);
    curarray_resize_array(q, 0, 10);
    EXPECT_EQ(q->Ns[0], 3);
    EXPECT_EQ(q->hostarrays[0][2], 9);
    for (const int failing : {1, 2}) {  // either temporary list
        qorcu_test::fail_nothrow_array_allocation(failing);
        EXPECT_EQ(curarray_push(q), -1);
        qorcu_test::fail_nothrow_array_allocation(failing);
        EXPECT_EQ(curarray_pull(q), -1);
    }
    qorcu_test::fail_nothrow_array_allocation(0);
    EXPECT_EQ(q->hostarrays[0][2], 9);
    for (const int failing : {1, 2, 3, 4, 5}) {  // the structure is no array: lists 1..4, then none
        curarray<int>* r = q;
        qorcu_test::fail_nothrow_array_allocation(failing);
        curarray_new(&r, 5);
        EXPECT_EQ(r == nullptr, failing <= 4) << failing;
        qorcu_test::fail_nothrow_array_allocation(0);
        curarray_delete(&r);
    }
    curarray_delete(&q);
}

TEST_F(ArrayFaults, OperationsSwitchToTheStructuresDevice) {
    // The stand-in has device 0 only: a structure naming device 1 shows the switch as an error.
    curarray<int>* q = mirrored(2, 1);
    q->device = 1;
    EXPECT_EQ(capture_stdout([&] { curarray_pull(q); }), "dbg1 :invalid device index\n");
    EXPECT_EQ(capture_stdout([&] { curarray_push(q); }), "curarray_push cuda error: :invalid device index\n");
    using stream_form = int (*)(curarray<int>*, cudaStream_t);
    const std::pair<stream_form, const char*> stream_forms[] = {{curarray_push<int>, "curarray_push"},
                                                                {curarray_pull<int>, "curarray_pull"}};
    hostgpu::defer_streams(true);
    for (const auto& [stream_form_of, name] : stream_forms) {
        const stream_form form = stream_form_of;  // a lambda captures no structured binding before C++20
        int result = 0;
        EXPECT_EQ(capture_stdout([&] { result = form(q, cudaStream_t(nullptr)); }),
                  std::string(name) + ": cuda error invalid device index\n");
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(hostgpu::pending_operations(), 0u) << name << ": nothing enqueued on another GPU's behalf";
    }
    hostgpu::defer_streams(false);
    int current = -1;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(current, 0) << "the caller's device is back";
    q->device = 0;
    curarray_delete(&q);
}
