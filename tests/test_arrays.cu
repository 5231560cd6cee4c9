// Arrays and device buffers: cuarray and its device copy, the ndarray writer, the device buffer
// sum, minimum/maximum and set-all, the mirrored array, and the array self-checks.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::bits;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;
using qorcu_test::live_device_blocks;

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

std::vector<float> read_device_floats(const float* d, int n) {
    std::vector<float> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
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
        {{}, 5, {0, 0, 0, 0, 0}},
        {{0, 1, 2, 3, 4}, 3, {0, 1, 2}},
        {{7, 8}, 4, {7, 8, 0, 0}},
        {{7, 8}, 0, {}},
        {{7, 8}, -3, {}},
        {{}, -3, {}},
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

class CuArrayDevice : public qorcu_test::no_leak_test {};

TEST_F(CuArrayDevice, SendCopiesInPlaceAtEqualLengthAndReplacesAfterResize) {
    cuarray<float> a;
    assign(a, {1.0f, 2.0f, 3.0f});
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    ASSERT_NE(d, nullptr);
    const device_image first = read_device_copy(d);
    EXPECT_EQ(first.length, 3);
    EXPECT_EQ(read_device_floats(first.data, 3), contents(a));

    a.data[1] = 20.0f;
    cuarray<float>* const same = d;
    EXPECT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(d, same) << "equal length: the device pointer stays";
    EXPECT_EQ(read_device_copy(d).data, first.data) << "equal length: the block stays";
    EXPECT_EQ(read_device_floats(first.data, 3), (std::vector<float>{1.0f, 20.0f, 3.0f}));

    a.resize(5);
    a.data[4] = 5.0f;
    EXPECT_EQ(a.device_send(&d), 1);
    EXPECT_NE(d, nullptr);
    const device_image grown = read_device_copy(d);
    EXPECT_EQ(grown.length, 5);
    EXPECT_EQ(read_device_floats(grown.data, 5), (std::vector<float>{1.0f, 20.0f, 3.0f, 0.0f, 5.0f}));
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
    EXPECT_EQ(read_device_floats(read_device_copy(d).data, 2), contents(a));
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
        const auto expected = as_bytes(r.header) + (r.elements_written ? as_bytes(values) : std::vector<unsigned char>());
        EXPECT_TRUE(result.first == expected) << "shape of " << r.shape.size() << " extents, " << result.first.size()
                                              << " bytes written, " << expected.size() << " expected";
        EXPECT_EQ(result.second, "");
    }
}

TEST(NdArray, RecordsFollowEachOtherAndIntElementsAreRaw) {
    cuarray<int> shape;
    assign(shape, {2, 2});
    cuarray<int> ints;
    assign(ints, {1, -1, 65536, -2147483647 - 1});
    cuarray<float> floats;
    assign(floats, {1.5f, -0.0f, ridizur::finf, 1e-45f});
    const auto result = written([&](std::FILE* fp) {
        fwrite_ndarray(fp, &shape, &ints);
        fwrite_ndarray(fp, &shape, &floats);
    });
    const auto header = as_bytes(std::vector<int>{2, 2, 2});
    EXPECT_TRUE(result.first == header + as_bytes(contents(ints)) + header + as_bytes(contents(floats)));
}

TEST(NdArray, NullFileAndSizeMismatchWriteNothing) {
    cuarray<int> shape;
    assign(shape, {3, 0});
    cuarray<float> three;
    assign(three, {1.0f, 2.0f, 3.0f});
    int r = 0;
    EXPECT_EQ(capture_stdout([&] { r = fwrite_ndarray<float>(nullptr, &shape, &three); }), "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(r, -1);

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

// ---- device buffer operations ------------------------------------------------------------------

namespace {

struct geometry {
    int blocks;
    int threads;
    int total() const { return blocks * threads; }
};

// The reductions' geometry from its definition, with an exact integer square root.
geometry expected_geometry(int n, int small_limit, int blocks) {
    if (n <= small_limit) return {1, 1};
    const int share = n / blocks;
    int t = 0;
    while (t < 512 && (t + 1) * (t + 1) <= share) ++t;
    return {blocks, t < 1 ? 1 : t};
}

// Each thread sums its grid-stride elements in index order, then the partial sums in thread order.
float host_sum(const std::vector<float>& v, int n, geometry g) {
    std::vector<float> partial(std::size_t(g.total()), 0.0f);
    for (int t = 0; t < g.total(); ++t)
        for (int i = t; i < n; i += g.total()) partial[t] = partial[t] + v[i];
    float sum = 0.0f;
    for (const float p : partial) sum = sum + p;
    return sum;
}

// Values in [1, 2) with full mantissas: another summation order rounds differently.
std::vector<float> varied_values(int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::uint32_t x = 12345u;
    for (float& e : v) {
        x = x * 1664525u + 1013904223u;
        e = 1.0f + float(x >> 8) * 0x1p-24f;  // every bit of the mantissa in use
    }
    return v;
}

}  // namespace

class DeviceBuffers : public qorcu_test::no_leak_test {};

TEST_F(DeviceBuffers, SumMatchesTheHostInTheLaunchOrderAroundEveryGeometryBoundary) {
    // Pairs of sizes on either side of a change of geometry: 1 thread up to 100, then 10 blocks
    // with threads growing at N = 10 t^2, up to 512 at 2621440 and beyond.
    const int boundaries[][2] = {{1, 7}, {100, 101}, {159, 160}, {999, 1000}, {1209, 1210}, {2621439, 2621440},
                                 {2621440, 3000001}};
    const std::vector<float> values = varied_values(3000001);
    const device_buffer<float> buf(values);
    for (const auto& pair : boundaries)
        for (int side = 0; side < 2; ++side) {
            const int n = pair[side];
            const geometry g = expected_geometry(n, 100, 10);
            const float expected = host_sum(values, n, g);
            const float sum = dbuff_sum(buf.get(), n);
            EXPECT_EQ(bits(sum), bits(expected)) << "N = " << n << ": " << sum << " vs " << expected;
            EXPECT_EQ(bits(dbuff_sum(buf.get(), n)), bits(sum)) << "repeatable";
            // The data tell the two geometries of a boundary apart, so the match pins them down.
            const geometry across = expected_geometry(pair[1 - side], 100, 10);
            if (across.total() != g.total() && n >= g.total()) {
                EXPECT_NE(bits(host_sum(values, n, across)), bits(expected)) << "N = " << n;
            }
        }
}

TEST_F(DeviceBuffers, SumOfOnesNaNAndEarlyResults) {
    const device_buffer<float> ones(std::vector<float>(1000, 1.0f));
    EXPECT_EQ(dbuff_sum(ones.get(), 100), 100.0f);
    EXPECT_EQ(dbuff_sum(ones.get(), 1000), 1000.0f);
    EXPECT_EQ(dbuff_sum(ones.get(), 0), 0.0f);
    EXPECT_EQ(dbuff_sum(ones.get(), -5), 0.0f);
    EXPECT_EQ(dbuff_sum<float>(nullptr, 10), 0.0f);
    const device_buffer<float> with_nan({1.0f, ridizur::fnan, 2.0f});
    EXPECT_TRUE(std::isnan(dbuff_sum(with_nan.get(), 3)));
}

namespace {

// Each thread keeps the extremes of its elements with ordered comparisons from its first
// element on; the host combines them from thread 0 on in the same way.
std::pair<float, float> host_minmax(const std::vector<float>& v, int n, geometry g) {
    const int p = g.total();
    std::vector<float> lo(v.begin(), v.begin() + p), hi(v.begin(), v.begin() + p);
    for (int t = 0; t < p; ++t)
        for (int i = t + p; i < n; i += p) {
            if (v[i] > hi[t]) hi[t] = v[i];
            if (v[i] < lo[t]) lo[t] = v[i];
        }
    float mn = lo[0], mx = hi[0];
    for (int t = 1; t < p; ++t) {
        if (hi[t] > mx) mx = hi[t];
        if (lo[t] < mn) mn = lo[t];
    }
    return {mn, mx};
}

}  // namespace

TEST_F(DeviceBuffers, MinMaxMatchesTheHostAroundEveryGeometryBoundary) {
    // 1 thread up to 25; then 25 blocks, threads growing at N = 25 t^2, up to 512 at 6553600.
    const int sizes[] = {1, 25, 26, 99, 100, 2499, 2500, 6553599, 6553600, 7000000};
    for (const int n : sizes) {
        const geometry g = expected_geometry(n, 25, 25);
        const int p = g.total();
        std::vector<float> values = varied_values(n);
        for (float& e : values) e -= 1.5f;
        // A NaN first element makes the last thread's partial result NaN, which the host skips:
        // the extremes planted among that thread's elements are then missed. Where the
        // geometry differs they are found.
        values[std::size_t(p - 1)] = ridizur::fnan;
        if (2 * p - 1 < n) values[std::size_t(2 * p - 1)] = 100.0f;  // beyond every other value
        if (3 * p - 1 < n) values[std::size_t(3 * p - 1)] = -100.0f;
        const device_buffer<float> buf(values);
        float mn = 1.0f, mx = 1.0f;
        dbuff_minmax(buf.get(), n, &mn, &mx);
        const auto expected = host_minmax(values, n, g);
        EXPECT_EQ(bits(mn), bits(expected.first)) << "N = " << n;
        EXPECT_EQ(bits(mx), bits(expected.second)) << "N = " << n;
        if (p > 1 && 3 * p - 1 < n) {
            EXPECT_TRUE(mx < 100.0f && mn > -100.0f) << "N = " << n;
        }
    }
}

TEST_F(DeviceBuffers, MinMaxNaNRulesAndEarlyResults) {
    struct row {
        std::vector<float> values;
        float min, max;
    };
    const float nan = ridizur::fnan;
    const row rows[] = {
        {{3.0f, -1.0f, 7.0f}, -1.0f, 7.0f},
        {{1.0f, nan, 3.0f}, 1.0f, 3.0f},     // a later NaN never replaces an extreme
        {{nan, 1.0f, 3.0f}, nan, nan},       // a NaN first element stays
        {{-0.0f, 0.0f}, -0.0f, -0.0f},       // equal values do not replace
    };
    for (const row& r : rows) {
        const device_buffer<float> buf(r.values);
        float mn = 1.0f, mx = 1.0f;
        dbuff_minmax(buf.get(), int(r.values.size()), &mn, &mx);
        EXPECT_EQ(bits(mn), bits(r.min));
        EXPECT_EQ(bits(mx), bits(r.max));
    }
    const device_buffer<float> buf({5.0f, 6.0f});
    float mn = 1.0f, mx = 1.0f;
    dbuff_minmax(buf.get(), 0, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    mn = mx = 1.0f;
    dbuff_minmax<float>(nullptr, 2, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    dbuff_minmax<float>(buf.get(), 2, nullptr, nullptr);
    mn = 0.0f;
    dbuff_minmax<float>(buf.get(), 2, &mn, nullptr);
    EXPECT_EQ(mn, 5.0f);
}

TEST_F(DeviceBuffers, SetAllReachesEveryElementBelowNAndNothingBeyond) {
    struct row {
        int n, blocks, threads;
    };
    const row rows[] = {{10, 2, 3}, {10, 1, 1}, {5, 256, 512}, {100000, 7, 33}, {1, 1, 1024}};
    for (const row& r : rows) {
        const device_buffer<float> buf(std::vector<float>(std::size_t(r.n) + 3, -1.0f));
        EXPECT_EQ(capture_stdout([&] { dbuff_setall(buf.get(), r.n, 2.5f, r.blocks, r.threads); }), "");
        std::vector<float> expected(std::size_t(r.n), 2.5f);
        expected.insert(expected.end(), 3, -1.0f);
        EXPECT_EQ(buf.read(), expected) << r.blocks << " x " << r.threads << " on " << r.n;
    }
    const device_buffer<float> buf(std::vector<float>(1000, -1.0f));
    dbuff_setall(buf.get(), 1000, 4.0f);  // default geometry
    EXPECT_EQ(buf.read(), std::vector<float>(1000, 4.0f));
}

TEST_F(DeviceBuffers, SetAllReportsAnImpossibleGeometryAndChangesNothing) {
    const device_buffer<float> buf(std::vector<float>(10, -1.0f));
    for (const geometry g : {geometry{0, 32}, geometry{4, 0}, geometry{4, 1025}, geometry{-1, 32}}) {
        const std::string out = capture_stdout([&] { dbuff_setall(buf.get(), 10, 2.5f, g.blocks, g.threads); });
        EXPECT_EQ(out.rfind("qorcu::dbuff_setall error: ", 0), 0u) << g.blocks << " x " << g.threads << ": " << out;
        EXPECT_EQ(buf.read(), std::vector<float>(10, -1.0f));
    }
    EXPECT_EQ(capture_stdout([&] { dbuff_setall<float>(nullptr, 10, 1.0f, 0, 0); }), "") << "no launch at all";
    EXPECT_EQ(capture_stdout([&] { dbuff_setall(buf.get(), 0, 1.0f, 0, 0); }), "");
}

// ---- mirrored array --------------------------------------------------------------------------

namespace {

std::vector<int> fetch_ints(const int* d, int n) {
    std::vector<int> host(static_cast<std::size_t>(n));
    if (n > 0) {
        EXPECT_EQ(cudaMemcpy(host.data(), d, sizeof(int) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    }
    return host;
}

// The mirror's structure and lists, read back from the device.
struct mirror_view {
    curarray<int> structure;
    std::vector<int> counts;
    std::vector<int*> blocks;
};
mirror_view read_mirror(const curarray<int>* q) {
    mirror_view m;
    EXPECT_EQ(cudaMemcpy(&m.structure, q->devptr, sizeof m.structure, cudaMemcpyDeviceToHost), cudaSuccess);
    m.counts = fetch_ints(m.structure.Ns, q->length);
    m.blocks.resize(std::size_t(q->length));
    EXPECT_EQ(cudaMemcpy(m.blocks.data(), m.structure.devarrays, sizeof(int*) * q->length, cudaMemcpyDeviceToHost),
              cudaSuccess);
    return m;
}

}  // namespace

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
    EXPECT_EQ(q->length, 100);
    EXPECT_EQ(q->devptr, nullptr);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(q->device, current);
    for (int j = 0; j < 100; ++j) EXPECT_TRUE(q->Ns[j] == 0 && q->hostarrays[j] == nullptr && q->devarrays[j] == nullptr);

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
    curarray_device_new(q);
    for (int j = 0; j < 100; ++j) curarray_resize_array(q, j, 5);
    EXPECT_EQ(curarray_push(q), 1);
    EXPECT_EQ(live_device_blocks(), 103u);
    const mirror_view m = read_mirror(q);
    EXPECT_EQ(m.counts, std::vector<int>(100, 5));
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(m.blocks[j], q->devarrays[j]);
        EXPECT_EQ(fetch_ints(q->devarrays[j], 5), std::vector<int>(5, 0));
    }
    std::vector<int*> storage(q->hostarrays, q->hostarrays + 100);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(curarray_pull(q), 1); }), "");
    EXPECT_EQ(std::vector<int*>(q->hostarrays, q->hostarrays + 100), storage);
    for (int j = 0; j < 100; ++j) EXPECT_EQ(std::vector<int>(q->hostarrays[j], q->hostarrays[j] + 5), std::vector<int>(5, 0));
}

TEST_F(MirroredArray, ResizedSubArraysFollowAndEmptyOnesKeepNoBlock) {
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

// ---- self-checks -----------------------------------------------------------------------------

TEST(ArraySelfChecks, PrintExactlyTheirLines) {
    EXPECT_EQ(capture_stdout(test_cuarray), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = test_qorcurarray1(); }),
              "test_qorcurarray1:\n"
              "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
              "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(live_device_blocks(), 0u);
}

TEST(ArraySelfChecks, SumOfEmptyAndOfTwoElements) {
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
