// cuarray and its device copy, the ndarray writer, and the array self-checks.
#include <qorculib3/qorcuarray.hpp>

#include "qorcu_test_support.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace ridizur;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;
using qorcu_test::live_device_blocks;
using qorcu_test::read_device;

namespace {

template <class T>
void assign(cuarray<T>& a, const std::vector<T>& values) {
    a.resize(int(values.size()));
    for (int i = 0; i < a.length; ++i) a.data[i] = values[i];
}

template <class T>
std::vector<T> contents(const cuarray<T>& a) {
    return a.data != nullptr ? std::vector<T>(a.data, a.data + a.length) : std::vector<T>();
}

// The device structure behind a device copy, read back as {length, data}.
struct device_image {
    int length;
    float* data;
};
device_image read_device_copy(const cuarray<float>* d) {
    device_image image{-1, nullptr};
    EXPECT_EQ(cudaMemcpy(&image, d, sizeof image, cudaMemcpyDeviceToHost), cudaSuccess);
    return image;
}

}  // namespace

// ---- cuarray ---------------------------------------------------------------------------------

TEST(CuArray, ResizeKeepsGrowsWithZerosShrinksAndEmpties) {
    struct row {
        std::vector<int> before;
        int n;
        std::vector<int> after;
    };
    const row rows[] = {
        {{}, 5, {0, 0, 0, 0, 0}},  {{0, 1, 2, 3, 4}, 3, {0, 1, 2}},
        {{7, 8}, 4, {7, 8, 0, 0}}, {{7, 8}, 0, {}},
        {{7, 8}, -3, {}},          {{}, -3, {}},
    };
    for (const row& r : rows) {
        cuarray<int> a;
        assign(a, r.before);
        a.resize(r.n);
        EXPECT_EQ(contents(a), r.after) << "resize to " << r.n;
        EXPECT_EQ(a.length, int(r.after.size()));
        EXPECT_EQ(a.data == nullptr, a.length == 0) << "data is null exactly when the array is empty";
    }
}

TEST(CuArray, ResizeToTheSameLengthKeepsTheBlock) {
    cuarray<float> a;
    assign(a, {1.0f, 2.0f, 3.0f});
    const float* block = a.data;
    a.resize(3);
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(contents(a), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

class CuArrayDevice : public qorcu_test::device_test {};

TEST_F(CuArrayDevice, SendCopiesInPlaceAtEqualLengthAndReplacesAfterResize) {
    cuarray<float> a;
    assign(a, {1.0f, 2.0f, 3.0f});
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    ASSERT_NE(d, nullptr);
    const device_image first = read_device_copy(d);
    EXPECT_EQ(first.length, 3);
    EXPECT_EQ(read_device(first.data, 3), contents(a));

    a.data[1] = 20.0f;
    cuarray<float>* const same = d;
    EXPECT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(d, same) << "equal length: the device pointer stays";
    EXPECT_EQ(read_device_copy(d).data, first.data) << "equal length: the block stays";
    EXPECT_EQ(read_device(first.data, 3), (std::vector<float>{1.0f, 20.0f, 3.0f}));

    a.resize(5);
    a.data[4] = 5.0f;
    EXPECT_EQ(a.device_send(&d), 1);
    EXPECT_NE(d, nullptr);
    const device_image grown = read_device_copy(d);
    EXPECT_EQ(grown.length, 5);
    EXPECT_EQ(read_device(grown.data, 5), (std::vector<float>{1.0f, 20.0f, 3.0f, 0.0f, 5.0f}));
    EXPECT_EQ(live_device_blocks(), 2u) << "the replaced copy was released";

    a.device_free(&d);
    EXPECT_EQ(d, nullptr);
    a.device_free(&d);  // nothing to release
    EXPECT_EQ(d, nullptr);
}

TEST_F(CuArrayDevice, EmptyOrNegativeLengthSendsAnEmptyStructure) {
    for (const int length : {0, -4}) {
        cuarray<float> a;
        a.length = length;  // a negative length is what a caller may set by hand
        cuarray<float>* d = nullptr;
        EXPECT_EQ(a._device_send_overwrite(&d), 1);
        ASSERT_NE(d, nullptr);
        const device_image image = read_device_copy(d);
        EXPECT_EQ(image.length, 0);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(live_device_blocks(), 1u);
        a.device_free(&d);
        a.length = 0;
    }
}

TEST_F(CuArrayDevice, OverwriteReleasesTheEarlierCopy) {
    cuarray<float> a;
    assign(a, {4.0f, 5.0f});
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(a._device_send_overwrite(&d), 1);
    EXPECT_EQ(live_device_blocks(), 2u);
    EXPECT_EQ(read_device(read_device_copy(d).data, 2), contents(a));
    a.device_free(&d);
}

namespace {

// A cuarray made inside a kernel releases its block when it goes out of scope (to the GPU heap in
// device code, which is why the block comes from the heap that matches each side).
QORCU_KERNEL void kernel_local_array_kf(int* out) {
    cuarray<int> local;
#if QORCU_DEVICE_PASS
    local.data = static_cast<int*>(malloc(3 * sizeof(int)));
#else
    local.data = new int[3];
#endif
    local.length = 3;
    for (int i = 0; i < local.length; ++i) local.data[i] = 10 * (i + 1);
    *out = local.data[0] + local.data[1] + local.data[2];
}

}  // namespace

TEST_F(CuArrayDevice, AnArrayMadeInAKernelReleasesItsBlock) {
    const device_buffer<int> out(std::vector<int>(1, 0));
    qorcu_launch(kernel_local_array_kf, dim3(1), dim3(1), out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.read(), std::vector<int>(1, 60));
}

// ---- ndarray file ----------------------------------------------------------------------------

namespace {

// Runs `write` on a temporary file and returns the file's bytes and what was printed.
template <class F>
std::pair<std::vector<unsigned char>, std::string> written(F write) {
    std::FILE* fp = std::tmpfile();
    EXPECT_NE(fp, nullptr);
    const std::string out = capture_stdout([&] { write(fp); });
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::ftell(fp)));
    std::rewind(fp);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
    return {bytes, out};
}

template <class T>
std::vector<unsigned char> as_bytes(const std::vector<T>& values) {
    std::vector<unsigned char> b(values.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(NdArray, RecordBytesForEachShape) {
    struct row {
        std::vector<int> shape;
        int count;
        std::vector<int> header;  // ndims and the extents as written
        bool elements_written;
    };
    const row rows[] = {
        {{4096, 4096}, 16777216, {2, 4096, 4096}, true},
        {{2, 3}, 6, {2, 2, 3}, true},
        {{3, 0}, 0, {2, 3, 0}, false},
        {{-2}, 0, {1, -2}, false},
        {{}, 1, {0}, false},  // no extents: one element, which the record leaves out
    };
    for (const row& r : rows) {
        cuarray<int> shape;
        assign(shape, r.shape);
        std::vector<float> values(static_cast<std::size_t>(r.count));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i) * 0.5f - 3.0f;
        cuarray<float> buffer;
        assign(buffer, values);
        const auto result = written([&](std::FILE* fp) { EXPECT_EQ(fwrite_ndarray(fp, &shape, &buffer), 1); });
        const auto expected =
            as_bytes(r.header) + (r.elements_written ? as_bytes(values) : std::vector<unsigned char>());
        EXPECT_TRUE(result.first == expected) << "shape of " << r.shape.size() << " extents, " << result.first.size()
                                              << " bytes written, " << expected.size() << " expected";
        EXPECT_EQ(result.second, "");
    }
}

TEST(NdArray, RecordsFollowEachOtherAndElementsOfEachTypeAreRaw) {
    cuarray<int> shape;
    assign(shape, {2, 2});
    cuarray<int> ints;
    assign(ints, {1, -1, 65536, -2147483647 - 1});
    cuarray<float> floats;
    assign(floats, {1.5f, -0.0f, ridizur::finf, 1e-45f});
    cuarray<double> doubles;
    assign(doubles, {0.1, -0.0, ridizur::inf, 5e-324});
    const auto result = written([&](std::FILE* fp) {
        fwrite_ndarray(fp, &shape, &ints);
        fwrite_ndarray(fp, &shape, &floats);
        fwrite_ndarray(fp, &shape, &doubles);
    });
    const auto header = as_bytes(std::vector<int>{2, 2, 2});
    EXPECT_TRUE(result.first == header + as_bytes(contents(ints)) + header + as_bytes(contents(floats)) + header +
                                    as_bytes(contents(doubles)));
}

TEST(NdArray, NullFileAndSizeMismatchWriteNothing) {
    cuarray<int> shape;
    assign(shape, {3, 0});
    cuarray<float> three;
    assign(three, {1.0f, 2.0f, 3.0f});
    int r = 0;
    EXPECT_EQ(capture_stdout([&] { r = fwrite_ndarray<float>(nullptr, &shape, &three); }), "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(r, -1);
    const auto nulls = written([&](std::FILE* fp) {
        EXPECT_EQ(fwrite_ndarray<float>(fp, nullptr, &three), -1);
        EXPECT_EQ(fwrite_ndarray<float>(fp, &shape, nullptr), -1);
    });
    EXPECT_EQ(nulls.second, "fwrite_ndarray: shape=NULL\nfwrite_ndarray: buffer=NULL\n");
    EXPECT_TRUE(nulls.first.empty());

    cuarray<int> fine_shape;
    assign(fine_shape, {3});
    const auto result = written([&](std::FILE* fp) {
        fwrite_ndarray(fp, &fine_shape, &three);
        const long before = std::ftell(fp);
        EXPECT_EQ(fwrite_ndarray(fp, &shape, &three), -1);
        EXPECT_EQ(std::ftell(fp), before) << "the file position is unchanged";
    });
    EXPECT_EQ(result.second, "fwrite_ndarray: buffer is size 3, while shape is size 0\n");
    EXPECT_TRUE(result.first == as_bytes(std::vector<int>{1, 3}) + as_bytes(contents(three)));
}

TEST(NdArray, AWriteThatFallsShortIsReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");  // every write fails: no space left
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);  // no buffer that would put the failure off until fclose
    cuarray<int> shape;
    assign(shape, {2});
    cuarray<float> two;
    assign(two, {1.0f, 2.0f});
    int r = 0;
    EXPECT_EQ(capture_stdout([&] { r = fwrite_ndarray(full, &shape, &two); }), "");
    EXPECT_EQ(r, -1);
    std::fclose(full);
}

// ---- self-checks -----------------------------------------------------------------------------

TEST(ArraySelfChecks, TestCuarrayPrintsExactlyItsLines) {
    QORCU_NEEDS_DEVICE();
    EXPECT_EQ(capture_stdout(test_cuarray), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
    EXPECT_EQ(live_device_blocks(), 0u);
}

TEST(ArraySelfChecks, SumOfEmptyAndOfTwoElements) {
    QORCU_NEEDS_DEVICE();
    cuarray<float> empty;
    float sum = -1.0f;
    EXPECT_EQ(capture_stdout([&] { sum = test_cuarray_sum(&empty); }), "error: res=1\n");
    EXPECT_EQ(sum, 0.0f);
    cuarray<float> two;
    assign(two, {1.5f, 2.5f});
    EXPECT_EQ(capture_stdout([&] { sum = test_cuarray_sum(&two); }), "error: res=1\n");
    EXPECT_EQ(sum, 4.0f);
    EXPECT_EQ(live_device_blocks(), 0u);
}
