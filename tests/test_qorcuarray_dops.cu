// Device buffer operations: the sum, minimum/maximum and set-all against host models in the
// launch order, around every change of geometry, and their early results.
#include <qorculib3/qorcuarray_dops.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace ridizur;
using qorcu_test::bits;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;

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

// a + b, integers wrapping around in two's complement.
template <class T>
T plus(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        return T(std::make_unsigned_t<T>(a) + std::make_unsigned_t<T>(b));
    } else {
        return a + b;
    }
}

// Each thread sums its grid-stride elements in index order, then the partial sums in thread order.
template <class T>
T host_sum(const std::vector<T>& v, int n, geometry g) {
    std::vector<T> partial(std::size_t(g.total()), T(0));
    for (int t = 0; t < g.total(); ++t)
        for (int i = t; i < n; i += g.total()) partial[t] = plus(partial[t], v[i]);
    T sum = T(0);
    for (const T p : partial) sum = plus(sum, p);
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

class DeviceBuffers : public qorcu_test::device_test {};

TEST_F(DeviceBuffers, SumMatchesTheHostInTheLaunchOrderAroundEveryGeometryBoundary) {
    // Pairs of sizes on either side of a change of geometry: 1 thread up to 100, then 10 blocks
    // with threads growing at N = 10 t^2, up to 512 at 2621440 and beyond.
    const int boundaries[][2] = {{1, 7},       {100, 101},         {159, 160},        {999, 1000},
                                 {1209, 1210}, {2621439, 2621440}, {2621440, 3000001}};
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
template <class T>
std::pair<T, T> host_minmax(const std::vector<T>& v, int n, geometry g) {
    const int p = g.total();
    std::vector<T> lo(v.begin(), v.begin() + p), hi(v.begin(), v.begin() + p);
    for (int t = 0; t < p; ++t)
        for (int i = t + p; i < n; i += p) {
            if (v[i] > hi[t]) hi[t] = v[i];
            if (v[i] < lo[t]) lo[t] = v[i];
        }
    T mn = lo[0], mx = hi[0];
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
        {{1.0f, nan, 3.0f}, 1.0f, 3.0f},  // a later NaN never replaces an extreme
        {{nan, 1.0f, 3.0f}, nan, nan},    // a NaN first element stays
        {{-0.0f, 0.0f}, -0.0f, -0.0f},    // equal values do not replace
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

namespace {

// Values that tell summation orders apart: full mantissas in [1, 2) for the floating types, the
// whole int range (sums overflow and wrap) for int.
template <class T>
std::vector<T> typed_values(int n) {
    std::vector<T> v(static_cast<std::size_t>(n));
    std::uint64_t x = 12345u;
    for (T& e : v) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        if constexpr (std::is_integral_v<T>)
            e = T(std::uint32_t(x >> 32));
        else
            e = T(1) + T(x >> 11) * T(0x1p-53);
    }
    return v;
}

}  // namespace

// Every element type the operations are built for: the launch orders of float, and set-all.
template <class T>
class DeviceBufferTypes : public qorcu_test::device_test {};
using element_types = testing::Types<float, double, int>;
TYPED_TEST_SUITE(DeviceBufferTypes, element_types);

TYPED_TEST(DeviceBufferTypes, SumMinMaxAndSetAllFollowTheLaunchOrder) {
    using T = TypeParam;
    const std::vector<T> values = typed_values<T>(5000);
    const device_buffer<T> buf(values);
    // Element N holds a large sentinel of either sign: a reduction that reads past N changes its
    // sum or one of its extremes.
    for (const T sentinel : {std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest()})
        for (const int n : {1, 25, 26, 100, 101, 1000, 4999}) {
            ASSERT_EQ(cudaMemcpy(buf.get() + n, &sentinel, sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
            EXPECT_TRUE(
                qorcu_test::same_bytes(dbuff_sum(buf.get(), n), host_sum(values, n, expected_geometry(n, 100, 10))))
                << "sum of " << n << ", sentinel " << sentinel;
            T mn = T(0), mx = T(0);
            dbuff_minmax(buf.get(), n, &mn, &mx);
            const std::pair<T, T> expected = host_minmax(values, n, expected_geometry(n, 25, 25));
            EXPECT_TRUE(qorcu_test::same_bytes(mn, expected.first) && qorcu_test::same_bytes(mx, expected.second))
                << "extremes of " << n << ", sentinel " << sentinel;
            ASSERT_EQ(cudaMemcpy(buf.get() + n, &values[std::size_t(n)], sizeof(T), cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
    if constexpr (std::is_integral_v<T>) {
        const device_buffer<T> wraps({std::numeric_limits<T>::max(), T(1)});
        EXPECT_EQ(dbuff_sum(wraps.get(), 2), std::numeric_limits<T>::min());
    }
    dbuff_setall(buf.get(), 4000, T(7), 3, 5);
    std::vector<T> expected(4000, T(7));
    expected.insert(expected.end(), values.begin() + 4000, values.end());
    EXPECT_EQ(buf.read(), expected);
}
