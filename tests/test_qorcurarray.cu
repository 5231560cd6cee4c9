// The mirrored array curarray: its host structure, the mirror on the device, push and pull,
// resizing, a kernel writing through the mirror, and the self-check.
#include <qorculib3/qorcu_cudafunctions.hpp>
#include <qorculib3/qorcurarray.hpp>

#include "qorcu_array_test_support.hpp"

#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::capture_stdout;
using qorcu_test::live_device_blocks;
using qorcu_test::mirror_view;
using qorcu_test::read_device;
using qorcu_test::read_mirror;

class MirroredArray : public qorcu_test::no_leak_test {
protected:
    void SetUp() override {
        no_leak_test::SetUp();
        curarray_new(&q, 100);
        ASSERT_NE(q, nullptr);
    }
    void TearDown() override {
        curarray_delete(&q);
        EXPECT_EQ(q, nullptr);
        no_leak_test::TearDown();
    }
    curarray<int>* q = nullptr;
};

TEST_F(MirroredArray, NewAndMirrorOfEmptySubArrays) {
    QORCU_NEEDS_DEVICE();
    EXPECT_EQ(q->length, 100);
    EXPECT_EQ(q->devptr, nullptr);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(q->device, current);
    for (int j = 0; j < 100; ++j)
        EXPECT_TRUE(q->Ns[j] == 0 && q->hostarrays[j] == nullptr && q->devarrays[j] == nullptr);

    curarray_device_new(q);
    ASSERT_NE(q->devptr, nullptr);
    const mirror_view m = read_mirror(q);
    EXPECT_EQ(m.structure.length, 100);
    EXPECT_EQ(m.structure.device, q->device);
    EXPECT_EQ(m.structure.devptr, nullptr);
    EXPECT_EQ(m.structure.hostarrays, nullptr);
    EXPECT_EQ(m.counts, std::vector<int>(100, 0));
    EXPECT_EQ(m.blocks, std::vector<int*>(100, nullptr));
    EXPECT_EQ(live_device_blocks(), 3u) << "structure, count list, address list and no blocks";
}

TEST_F(MirroredArray, PushAllocatesZeroedBlocksAndPullCopiesBackWithoutReallocating) {
    QORCU_NEEDS_DEVICE();
    curarray_device_new(q);
    for (int j = 0; j < 100; ++j) curarray_resize_array(q, j, 5);
    EXPECT_EQ(curarray_push(q), 1);
    EXPECT_EQ(live_device_blocks(), 103u);
    const mirror_view m = read_mirror(q);
    EXPECT_EQ(m.counts, std::vector<int>(100, 5));
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(m.blocks[j], q->devarrays[j]);
        EXPECT_EQ(read_device(q->devarrays[j], 5), std::vector<int>(5, 0));
    }
    std::vector<int*> storage(q->hostarrays, q->hostarrays + 100);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(curarray_pull(q), 1); }), "");
    EXPECT_EQ(std::vector<int*>(q->hostarrays, q->hostarrays + 100), storage);
    for (int j = 0; j < 100; ++j)
        EXPECT_EQ(std::vector<int>(q->hostarrays[j], q->hostarrays[j] + 5), std::vector<int>(5, 0));
}

TEST_F(MirroredArray, ResizedSubArraysFollowAndEmptyOnesKeepNoBlock) {
    QORCU_NEEDS_DEVICE();
    curarray_device_new(q);
    for (int j = 0; j < 100; ++j) curarray_resize_array(q, j, 5);
    curarray_push(q);
    for (int j = 0; j < 100; ++j) curarray_resize_array(q, j, j % 5);
    EXPECT_EQ(curarray_push(q), 1);
    EXPECT_EQ(curarray_pull(q), 1);
    const mirror_view m = read_mirror(q);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(q->Ns[j], j % 5);
        EXPECT_EQ(m.counts[j], j % 5);
        EXPECT_EQ(m.blocks[j], q->devarrays[j]);
        EXPECT_EQ(q->hostarrays[j] == nullptr, j % 5 == 0) << j;
        EXPECT_EQ(q->devarrays[j] == nullptr, j % 5 == 0) << j;
    }
    EXPECT_EQ(live_device_blocks(), 3u + 80u);
}

TEST_F(MirroredArray, KernelWritesReachTheHostOnPull) {
    QORCU_NEEDS_DEVICE();
    for (int j = 0; j < 100; ++j) curarray_resize_array(q, j, j % 7);
    curarray_device_new(q);
    qorcu_launch(test_qorcurarray1_kf1, dim3(128), dim3(1), q->devptr);
    std::vector<int*> storage(q->hostarrays, q->hostarrays + 100);
    EXPECT_EQ(curarray_pull(q), 1);
    EXPECT_EQ(std::vector<int*>(q->hostarrays, q->hostarrays + 100), storage) << "no reallocation";
    for (int j = 0; j < 100; ++j)
        for (int k = 0; k < q->Ns[j]; ++k) EXPECT_EQ(q->hostarrays[j][k], k) << j;
}

TEST_F(MirroredArray, ResizeKeepsElementsAndIgnoresBadIndices) {
    curarray_resize_array(q, 3, 2);
    q->hostarrays[3][0] = 7;
    q->hostarrays[3][1] = 8;
    curarray_resize_array(q, 3, 4);
    EXPECT_EQ(std::vector<int>(q->hostarrays[3], q->hostarrays[3] + 4), (std::vector<int>{7, 8, 0, 0}));
    curarray_resize_array(q, 3, 1);
    EXPECT_EQ(q->Ns[3], 1);
    EXPECT_EQ(q->hostarrays[3][0], 7);
    curarray_resize_array(q, -1, 5);
    curarray_resize_array(q, 100, 5);
    curarray_resize_array(q, 3, -2);
    EXPECT_EQ(q->Ns[3], 0);
    EXPECT_EQ(q->hostarrays[3], nullptr);
}

TEST_F(MirroredArray, WithoutMirrorPushPullAndDeleteDoNothing) {
    QORCU_NEEDS_DEVICE();
    curarray_resize_array(q, 0, 3);
    EXPECT_EQ(curarray_push(q), 0);
    EXPECT_EQ(curarray_pull(q), 0);
    EXPECT_EQ(curarray_device_delete(q), 0);
    curarray_device_new(q);
    EXPECT_EQ(curarray_device_delete(q), 1);
    EXPECT_EQ(q->devptr, nullptr);
    EXPECT_EQ(q->device, -1);
    EXPECT_EQ(curarray_device_delete(q), 0);
    EXPECT_EQ(q->Ns[0], 3) << "host contents survive";
    EXPECT_NE(q->hostarrays[0], nullptr);
    EXPECT_EQ(q->devarrays[0], nullptr);
    EXPECT_EQ(live_device_blocks(), 0u);
    EXPECT_EQ(capture_stdout([] { cuda_errortrap("after"); }), "") << "no runtime error left behind";
}

TEST(MirroredArrayShape, DefaultStructureAndNegativeLength) {
    QORCU_NEEDS_DEVICE();
    const curarray<int> empty;
    EXPECT_EQ(empty.device, -1);
    EXPECT_EQ(empty.devptr, nullptr);
    EXPECT_EQ(empty.length, 0);
    curarray<int> unrelated;
    curarray<int>* q = &unrelated;
    curarray_new(&q, -1);
    EXPECT_EQ(q, nullptr);
    curarray_delete(&q);  // nothing to delete
    curarray_new(&q, 0);
    ASSERT_NE(q, nullptr);
    curarray_device_new(q);
    EXPECT_EQ(curarray_push(q), 1);
    EXPECT_EQ(curarray_pull(q), 1);
    curarray_delete(&q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(live_device_blocks(), 0u);
}

// ---- self-check ------------------------------------------------------------------------------

TEST(MirroredArraySelfCheck, PrintsExactlyItsLinesAndReturnsZero) {
    QORCU_NEEDS_DEVICE();
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = test_qorcurarray1(); }),
              "test_qorcurarray1:\n"
              "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
              "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(live_device_blocks(), 0u);
}
