// The tree reductions: the same bits as an independent model of the order of operations, from the
// device (any grid, any alignment of the buffer) and from the host (any worker count), around the
// leaf, column and tree boundaries; the rules for NaN, signed zeros and infinities; the error bound
// against exact sums; integer wrap; refusals.
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcu_hostsimd.hpp>

#include "qorcu_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace ridizur;
using qorcu_test::capture_stdout;
using qorcu_test::same_bytes;

namespace {

// ---- the model: the documented order, written as recursion over aligned trees -----------------

template <class T>
T model_add(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return T(std::make_unsigned_t<T>(a) + std::make_unsigned_t<T>(b));
    else
        return a + b;
}

// The aligned tree over v[lo, lo + size) cut at n: a node without a right half is its left half.
template <class T, class Combine>
T aligned_tree(const std::vector<T>& v, std::size_t lo, std::size_t size, Combine combine) {
    if (size == 1) return v[lo];
    const std::size_t half = size / 2;
    if (lo + half >= v.size()) return aligned_tree(v, lo, half, combine);
    return combine(aligned_tree(v, lo, half, combine), aligned_tree(v, lo + half, half, combine));
}

template <class T, class Combine>
T pairwise(const std::vector<T>& v, Combine combine) {
    std::size_t size = 1;
    while (size < v.size()) size *= 2;
    return aligned_tree(v, 0, size, combine);
}

// Leaf m: the pairwise tree across its rows of 16 bytes for each position, then across positions;
// a short leaf's missing elements leave whole subtrees out.
template <class T, class Combine>
T model_leaf(const T* x, std::size_t count, Combine combine) {
    const std::size_t lanes = 16 / sizeof(T), rows = 32 / lanes;
    std::vector<T> positions;
    for (std::size_t p = 0; p < lanes && p < count; ++p) {
        std::vector<T> column;
        for (std::size_t r = 0; r < rows && r * lanes + p < count; ++r) column.push_back(x[r * lanes + p]);
        positions.push_back(pairwise(column, combine));
    }
    return pairwise(positions, combine);
}

template <class T, class Combine>
T model_tree(const std::vector<T>& x, Combine combine) {
    const std::size_t leaves = (x.size() + 31) / 32;
    const std::size_t columns = leaves <= 65536 ? leaves : std::max<std::size_t>(65536, (leaves + 15) / 16);
    std::vector<T> column_values;
    for (std::size_t c = 0; c < columns; ++c) {
        std::vector<T> rows;
        for (std::size_t m = c; m < leaves; m += columns)
            rows.push_back(model_leaf(x.data() + 32 * m, x.size() - 32 * m < 32 ? x.size() - 32 * m : 32, combine));
        column_values.push_back(pairwise(rows, combine));
    }
    return pairwise(column_values, combine);
}

template <class T>
T settled(T v) {
    if constexpr (std::is_integral_v<T>)
        return v;
    else
        return v != v ? std::numeric_limits<T>::quiet_NaN() : v;
}

template <class T>
T model_sum(const std::vector<T>& x) {
    return x.empty() ? T(0) : settled(model_tree(x, model_add<T>));
}

// Extremes need no model of the order: NaN ignored, -0 below +0, over all elements at once.
template <class T>
bool below(T a, T b) {
    if constexpr (!std::is_integral_v<T>)
        if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
}
template <class T>
std::pair<T, T> model_minmax(const std::vector<T>& x) {
    bool any = false;
    T lo = T(0), hi = T(0);
    for (const T v : x) {
        if (v != v) continue;
        if (!any || below(v, lo)) lo = v;
        if (!any || below(hi, v)) hi = v;
        any = true;
    }
    if (!any && !x.empty()) lo = hi = std::numeric_limits<T>::quiet_NaN();
    return {lo, hi};
}

// ---- data ---------------------------------------------------------------------------------------

// Full-mantissa values of both signs over a few binades: any other order rounds differently.
template <class T>
std::vector<T> varied(std::size_t n, std::uint32_t seed = 12345u) {
    std::vector<T> v(n);
    std::uint32_t x = seed;
    for (T& e : v) {
        x = x * 1664525u + 1013904223u;
        if constexpr (std::is_integral_v<T>)
            e = T(x);  // wraps in any sum
        else
            e = T((x & 1 ? -1.0 : 1.0) * std::ldexp(1.0 + double(x >> 9) * 0x1p-23, int(x >> 28 & 7) - 3));
    }
    return v;
}

// ---- the reductions under test, through every kind of buffer and every way to run them ----------

// A device block holding `values` `shift` elements past its 256-byte aligned start, between
// sentinels: the lowest value before them, the largest after, so that a reduction that reads an
// element outside [0, N) changes its sum or one of its extremes.
template <class T>
class shifted_device_copy {
public:
    shifted_device_copy(const std::vector<T>& values, std::size_t shift) {
        std::vector<T> staged(shift, std::numeric_limits<T>::lowest());
        staged.insert(staged.end(), values.begin(), values.end());
        staged.push_back(std::numeric_limits<T>::max());
        EXPECT_EQ(cudaMalloc(&block_, sizeof(T) * staged.size()), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(block_, staged.data(), sizeof(T) * staged.size(), cudaMemcpyHostToDevice), cudaSuccess);
        data_ = block_ + shift;
    }
    ~shifted_device_copy() { cudaFree(block_); }
    shifted_device_copy(const shifted_device_copy&) = delete;
    shifted_device_copy& operator=(const shifted_device_copy&) = delete;
    const T* get() const { return data_; }

private:
    T* block_ = nullptr;
    T* data_ = nullptr;
};

template <class T>
struct device_results {
    T* out = nullptr;
    device_results() { EXPECT_EQ(cudaMalloc(&out, 2 * sizeof(T)), cudaSuccess); }
    ~device_results() { cudaFree(out); }
    device_results(const device_results&) = delete;
    device_results& operator=(const device_results&) = delete;
    std::pair<T, T> read() const {
        T host[2];
        EXPECT_EQ(cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess);
        return {host[0], host[1]};
    }
};

// Explicit grids for the pass over the elements: a single thread, odd ones, full blocks.
const int grids[][2] = {{1, 1}, {3, 7}, {2, 256}, {40, 64}};
const int worker_counts[] = {1, 2, 7};

// Runs `check(result, how)` on every way to compute the reduction of `values`.
template <class T, class Check>
void for_every_run(const std::vector<T>& values, Check check) {
    const long long n = static_cast<long long>(values.size());
    for (int workers : worker_counts) {
        const std::string how = "host, " + std::to_string(workers) + " workers";
        T lo, hi;
        EXPECT_EQ(hbuff_tree_minmax(values.data(), n, &lo, &hi, workers), qorcu_success) << how;
        check(hbuff_tree_sum(values.data(), n, workers), std::make_pair(lo, hi), how);
    }
    check(
        hbuff_tree_sum(values.data(), n),
        [&] {
            T lo, hi;
            hbuff_tree_minmax(values.data(), n, &lo, &hi);
            return std::make_pair(lo, hi);
        }(),
        "host, planned workers");
    for (std::size_t shift = 0; shift < 16 / sizeof(T); ++shift) {
        const shifted_device_copy<T> buf(values, shift);
        const device_results<T> sum, extremes;
        const std::string at = "device, buffer " + std::to_string(shift * sizeof(T)) + " bytes past 16";
        ASSERT_EQ(dbuff_tree_sum(buf.get(), n, sum.out, cudaStream_t(0)), qorcu_success);
        ASSERT_EQ(dbuff_tree_minmax(buf.get(), n, extremes.out, extremes.out + 1, cudaStream_t(0)), qorcu_success);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        check(sum.read().first, extremes.read(), at + ", grid sized to the device");
        for (const auto& g : grids) {
            ASSERT_EQ(dbuff_tree_sum(buf.get(), n, sum.out, cudaStream_t(0), g[0], g[1]), qorcu_success);
            ASSERT_EQ(dbuff_tree_minmax(buf.get(), n, extremes.out, extremes.out + 1, cudaStream_t(0), g[0], g[1]),
                      qorcu_success);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            check(sum.read().first, extremes.read(),
                  at + ", " + std::to_string(g[0]) + " x " + std::to_string(g[1]) + " threads");
        }
        if (shift == 0) {
            T lo, hi;
            EXPECT_EQ(dbuff_tree_minmax(buf.get(), n, &lo, &hi), qorcu_success);
            check(dbuff_tree_sum(buf.get(), n), std::make_pair(lo, hi), at + ", waiting forms");
        }
    }
}

// Expects the model's bits from every run.
template <class T>
void expect_model_everywhere(const std::vector<T>& values, const std::string& what) {
    const T want_sum = model_sum(values);
    const std::pair<T, T> want_extremes = model_minmax(values);
    for_every_run(values, [&](T sum, std::pair<T, T> extremes, const std::string& how) {
        EXPECT_TRUE(same_bytes(sum, want_sum)) << what << ", " << how << ": sum " << sum << ", model " << want_sum;
        EXPECT_TRUE(same_bytes(extremes.first, want_extremes.first))
            << what << ", " << how << ": min " << extremes.first << ", model " << want_extremes.first;
        EXPECT_TRUE(same_bytes(extremes.second, want_extremes.second))
            << what << ", " << how << ": max " << extremes.second << ", model " << want_extremes.second;
    });
}

template <class T>
class TreeReductions : public qorcu_test::device_test {};
using element_types = testing::Types<float, double, int>;
TYPED_TEST_SUITE(TreeReductions, element_types);

}  // namespace

TYPED_TEST(TreeReductions, EveryRunGivesTheModelsBitsAroundLeafColumnAndTreeBoundaries) {
    using T = TypeParam;
    // Leaves of 32; 65536 columns from 2^21 elements on, with a second row of leaves after them
    // (up to 16 rows); the tree above the columns takes nodes of 256 at a time.
    const long long sizes[] = {1,     2,      3,       5,       31,      32,      33,      63,      64,     65,
                               255,   257,    1000,    8191,    8192,    8193,    8224,    8225,    65535,  65536,
                               65537, 262143, 2097151, 2097152, 2097153, 2097185, 4194304, 4194337, 6291457};
    const std::vector<T> all = varied<T>(6291457);
    for (const long long n : sizes)
        expect_model_everywhere(std::vector<T>(all.begin(), all.begin() + n), "N = " + std::to_string(n));
}

TEST(TreeReductionsLarge, PastTwoToThe25ElementsTheColumnsHoldAtMost16LeavesEach) {
    QORCU_NEEDS_DEVICE();
    // Past 2^25 elements each column holds at most 16 leaves, and the tree above the columns has
    // three levels of nodes.
    const std::vector<float> all =
        varied<float>((std::size_t(1) << 25) + static_cast<std::size_t>(3 * 65536 * 32) + 77);
    for (const std::size_t n : {std::size_t(1) << 25, (std::size_t(1) << 25) + 1, all.size()}) {
        const std::vector<float> v(all.begin(), all.begin() + static_cast<long long>(n));
        const float want = model_sum(v);
        EXPECT_TRUE(same_bytes(hbuff_tree_sum(v.data(), static_cast<long long>(n)), want)) << n;
        EXPECT_TRUE(same_bytes(hbuff_tree_sum(v.data(), static_cast<long long>(n), 3), want)) << n;
        const shifted_device_copy<float> buf(v, 1);
        EXPECT_TRUE(same_bytes(dbuff_tree_sum(buf.get(), static_cast<long long>(n)), want)) << n;
    }
}

TYPED_TEST(TreeReductions, SpecialValuesFollowTheRulesWhereverTheyStand) {
    using T = TypeParam;
    if constexpr (std::is_integral_v<T>) {
        // int sums wrap around; the extremes of the extremes of int.
        std::vector<T> v(3000, std::numeric_limits<T>::max());
        v[1234] = std::numeric_limits<T>::min();
        expect_model_everywhere(v, "wrapping ints");
        EXPECT_EQ(hbuff_tree_sum(v.data(), 2), T(-2));
    } else {
        const T inf = std::numeric_limits<T>::infinity(), qnan = std::numeric_limits<T>::quiet_NaN();
        T odd_nan = qnan;  // a NaN with a payload and the sign set: the result is still the library's NaN
        std::uint64_t payload = 0;
        std::memcpy(&payload, &odd_nan, sizeof(T));
        payload |= std::uint64_t(1) << (sizeof(T) * 8 - 1) | 5;
        std::memcpy(&odd_nan, &payload, sizeof(T));
        const std::vector<std::vector<T>> cases = {{T(0.0), T(-0.0)}, {T(-0.0), T(0.0)}, {T(-0.0), T(-0.0)},
                                                   {T(-0.0)},         {inf, T(1)},       {-inf, T(1)},
                                                   {inf, -inf},       {odd_nan, T(2)},   {T(2), odd_nan},
                                                   {qnan, qnan},      {odd_nan},         {qnan, T(-3), qnan, T(4)}};
        // Each case alone, and spread over zeros of either sign from a leaf's start, across a leaf
        // seam, and across the seam of the first and second rows of columns.
        const std::size_t places[] = {0, 20, 1000, 65536 * 32 - 10};
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const std::string what = "case " + std::to_string(k);
            expect_model_everywhere(cases[k], what + " alone");
            for (const std::size_t at : places) {
                std::vector<T> v(at < 65536 ? 1100 : 65536 * 32 + 100, k % 2 ? T(-0.0) : T(0.0));
                for (std::size_t i = 0; i < cases[k].size(); ++i) v[at + i * 1000 % 33] = cases[k][i];
                expect_model_everywhere(v, what + " at " + std::to_string(at));
            }
        }
        // The named results, beside the model's.
        const std::vector<T> zeros = {T(0.0), T(-0.0), T(0.0)}, nans = {qnan, odd_nan};
        T lo, hi;
        hbuff_tree_minmax(zeros.data(), 3, &lo, &hi);
        EXPECT_TRUE(std::signbit(lo) && !std::signbit(hi) && lo == T(0) && hi == T(0));
        hbuff_tree_minmax(nans.data(), 2, &lo, &hi);
        const T library_nan = std::is_same_v<T, float> ? T(ridizur::fnan) : T(ridizur::nan);
        EXPECT_TRUE(same_bytes(lo, library_nan) && same_bytes(hi, library_nan));
        EXPECT_TRUE(same_bytes(hbuff_tree_sum(nans.data(), 2), library_nan));
    }
}

TYPED_TEST(TreeReductions, EmptyBuffersGiveZeroAndBadRequestsAreRefused) {
    using T = TypeParam;
    const std::vector<T> values = varied<T>(100);
    const qorcu_test::device_buffer<T> buf(values);
    const device_results<T> out;
    T lo = T(7), hi = T(7);
    EXPECT_EQ(dbuff_tree_sum(buf.get(), 0, out.out, cudaStream_t(0)), qorcu_success);
    EXPECT_EQ(dbuff_tree_minmax(buf.get(), 0, out.out + 1, static_cast<T*>(nullptr), cudaStream_t(0)), qorcu_success);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(same_bytes(out.read().first, T(0)) && same_bytes(out.read().second, T(0)));
    EXPECT_TRUE(same_bytes(dbuff_tree_sum(static_cast<const T*>(nullptr), 0), T(0)));
    EXPECT_EQ(hbuff_tree_minmax(static_cast<const T*>(nullptr), 0, &lo, &hi), qorcu_success);
    EXPECT_TRUE(same_bytes(lo, T(0)) && same_bytes(hi, T(0)));

    struct refusal {
        std::string text;
        int result;
    };
    const auto refused = [](auto call) {
        refusal r{};
        r.text = capture_stdout([&] { r.result = call(); });
        return r;
    };
    const auto expect_refused = [&](auto call, const std::string& text) {
        const refusal r = refused(call);
        EXPECT_EQ(r.result, qorcu_failure) << text;
        EXPECT_EQ(r.text, text + "\n");
    };
    expect_refused([&] { return dbuff_tree_sum(buf.get(), -1, out.out, cudaStream_t(0)); },
                   "dbuff_tree_sum: N is negative (-1)");
    expect_refused([&] { return dbuff_tree_sum(static_cast<const T*>(nullptr), 5, out.out, cudaStream_t(0)); },
                   "dbuff_tree_sum: the buffer is null");
    expect_refused([&] { return dbuff_tree_sum(buf.get(), 5, static_cast<T*>(nullptr), cudaStream_t(0)); },
                   "dbuff_tree_sum: the output is null");
    expect_refused(
        [&] {
            return dbuff_tree_minmax(reinterpret_cast<const T*>(reinterpret_cast<const char*>(buf.get()) + 1), 5,
                                     out.out, static_cast<T*>(nullptr), cudaStream_t(0));
        },
        "dbuff_tree_minmax: the buffer is not aligned to its element type");
    expect_refused(
        [&] { return dbuff_tree_minmax(buf.get(), 5, out.out, static_cast<T*>(nullptr), cudaStream_t(0), 1, 257); },
        "dbuff_tree_minmax: nblocks must be at least 1 and nthreads 1 to 256 (got 1, 257)");
    expect_refused([&] { return dbuff_tree_sum(buf.get(), 5, out.out, cudaStream_t(0), 0, 32); },
                   "dbuff_tree_sum: nblocks must be at least 1 and nthreads 1 to 256 (got 0, 32)");
    expect_refused([&] { return hbuff_tree_minmax(values.data(), -3, &lo, &hi); },
                   "hbuff_tree_minmax: N is negative (-3)");
    expect_refused([&] { return hbuff_tree_minmax(values.data(), 3, &lo, &hi, 0); },
                   "hbuff_tree_minmax: nworkers must be at least 1 (got 0)");
    EXPECT_TRUE(same_bytes(lo, T(0)) && same_bytes(hi, T(0))) << "a refused call stores 0";
    const refusal r = refused([&] { return int(hbuff_tree_sum(static_cast<const T*>(nullptr), 3)); });
    EXPECT_EQ(r.text, "hbuff_tree_sum: the buffer is null\n");
    EXPECT_EQ(r.result, 0);
#if !defined(QORCU_BACKEND_CUDA)
    // A host buffer passed for a device one: refused as a GPU would fault on it, nothing enqueued.
    expect_refused([&] { return dbuff_tree_sum(values.data(), 100, out.out, cudaStream_t(0)); },
                   std::string("dbuff_tree_sum: cuda error ") + cudaGetErrorString(cudaErrorIllegalAddress));
    T host_out = T(0);
    expect_refused([&] { return dbuff_tree_sum(buf.get(), 100, &host_out, cudaStream_t(0)); },
                   std::string("dbuff_tree_sum: cuda error ") + cudaGetErrorString(cudaErrorIllegalAddress));
#endif
}

// ---- error bound --------------------------------------------------------------------------------

namespace {

// The exact sum of values in [1, 2) or (-2, -1], and of their magnitudes, in units of their last
// place: 128-bit integers hold them without rounding.
template <class T>
struct exact_sum {
    __int128 sum = 0, magnitudes = 0;
    static constexpr int fraction_bits = std::numeric_limits<T>::digits - 1;
    explicit exact_sum(const std::vector<T>& v) {
        for (const T x : v) {
            const __int128 units = static_cast<__int128>(std::ldexp(double(x), fraction_bits));
            sum += units;
            magnitudes += units < 0 ? -units : units;
        }
    }
    double error_of(T s) const {
        const __int128 units = static_cast<__int128>(std::ldexp(double(s), fraction_bits));
        return double(units > sum ? units - sum : sum - units);
    }
};

template <class T>
std::vector<T> unit_binade(std::size_t n, bool mixed_signs) {
    std::vector<T> v(n);
    std::uint64_t x = 88172645463325252ull;
    for (T& e : v) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const T m = T(1) + T(std::ldexp(double(x >> 11), -53));  // [1, 2), every bit of the fraction in use
        e = mixed_signs && (x & 1) ? -m : m;
    }
    return v;
}

}  // namespace

TYPED_TEST(TreeReductions, SumErrorStaysWithinTheLogarithmicBound) {
    using T = TypeParam;
    if constexpr (std::is_floating_point_v<T>) {
        for (const bool mixed : {false, true})
            for (const std::size_t n : {std::size_t(1000), std::size_t(1) << 20, (std::size_t(1) << 22) + 12345}) {
                const std::vector<T> v = unit_binade<T>(n, mixed);
                const exact_sum<T> exact(v);
                // (ceil(log2 N) + 1) rounding errors of at most half an ulp of 1 (2^-fraction_bits - 1
                // in the units above) times the sum of magnitudes, each relative.
                const double depth = std::ceil(std::log2(double(n))) + 1;
                const double bound =
                    depth * std::ldexp(1.0, -std::numeric_limits<T>::digits) * double(exact.magnitudes);
                const T host = hbuff_tree_sum(v.data(), static_cast<long long>(n));
                EXPECT_LE(exact.error_of(host), bound) << "N = " << n << (mixed ? ", mixed signs" : "");
                const qorcu_test::device_buffer<T> buf(v);
                EXPECT_TRUE(same_bytes(dbuff_tree_sum(buf.get(), static_cast<long long>(n)), host)) << "N = " << n;
            }
    }
}

TEST(TreeReductionsError, OneLargeElementAmongHalfUlpsLosesNothingWhereTheLeftToRightSumLosesThemAll) {
    QORCU_NEEDS_DEVICE();
    // 1 followed by 2^22 - 1 elements of half an ulp of 1: a left-to-right pass from 1 rounds each
    // away, and dbuff_sum's first thread holds 1 and its share of them. The tree adds 1 to at most
    // a few of them alone and sums the others among themselves first, exactly.
    const int n = 1 << 22;
    std::vector<float> v(std::size_t(n), 0x1p-24f);
    v[0] = 1.0f;
    const double exact = 1.0 + double(n - 1) * 0x1p-24;
    const double bound = (std::ceil(std::log2(double(n))) + 1) * 0x1p-24 * exact;
    const qorcu_test::device_buffer<float> buf(v);
    const float tree = dbuff_tree_sum(buf.get(), n);
    EXPECT_LE(std::abs(double(tree) - exact), 4 * 0x1p-24) << "a few half ulps lost at most";
    EXPECT_EQ(hbuff_tree_sum(v.data(), n), tree);
    EXPECT_GT(std::abs(double(dbuff_sum(buf.get(), n)) - exact), 10 * bound) << "left to right loses the half ulps";
}

TYPED_TEST(TreeReductions, AnErrorPendingBeforeTheCallIsLeftToItsOwnerAndNothingIsEnqueued) {
    using T = TypeParam;
    const qorcu_test::device_buffer<T> buf(varied<T>(1000));
    const device_results<T> out;
    const std::string text = cudaGetErrorString(cudaErrorInvalidDevice);
    const auto with_pending_error = [&](const char* name, auto call) {
        cudaSetDevice(12345);  // the caller's own failed call: its error pending
        int result = 0;
        const std::string printed = capture_stdout([&] { result = call(); });
        EXPECT_EQ(result, qorcu_failure) << name;
        EXPECT_EQ(printed, std::string(name) + ": a runtime error was pending before the call (" + text +
                               "); nothing enqueued\n");
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << name << ": the caller's error is still pending";
    };
    with_pending_error("dbuff_tree_sum", [&] { return dbuff_tree_sum(buf.get(), 1000, out.out, cudaStream_t(0)); });
    with_pending_error("dbuff_tree_minmax", [&] {
        return dbuff_tree_minmax(buf.get(), 1000, out.out, out.out + 1, cudaStream_t(0), 2, 32);
    });
    with_pending_error("dbuff_tree_sum", [&] { return dbuff_tree_sum(buf.get(), 1000) == T(0) ? qorcu_failure : 1; });
    T lo, hi;
    with_pending_error("dbuff_tree_minmax", [&] { return dbuff_tree_minmax(buf.get(), 1000, &lo, &hi); });
}

namespace {

// Puts the host loops on one SIMD path for the scope, then back on the one in use before.
class on_simd_path {
public:
    explicit on_simd_path(util::simd_path p) : before_(util::simd_current()) {
        EXPECT_EQ(util::simd_use(p), qorcu_success);
    }
    ~on_simd_path() { util::simd_use(before_); }
    on_simd_path(const on_simd_path&) = delete;
    on_simd_path& operator=(const on_simd_path&) = delete;

private:
    util::simd_path before_;
};

std::string join(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
    return all;
}

template <class T>
class TreeSimdPaths : public testing::Test {};
TYPED_TEST_SUITE(TreeSimdPaths, element_types);

}  // namespace

// The elements, and for floats the same with every fifth a NaN of either sign and the largest
// magnitudes infinite.
template <class T>
std::vector<std::vector<T>> simd_data_sets(std::size_t n) {
    std::vector<std::vector<T>> sets{varied<T>(n)};
    if constexpr (!std::is_integral_v<T>) {
        std::vector<T> odd = sets[0];
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 5 == 3) odd[i] = std::copysign(std::numeric_limits<T>::quiet_NaN(), T(i % 10 == 3 ? -1 : 1));
            if (std::fabs(odd[i]) > T(7.9)) odd[i] = std::copysign(std::numeric_limits<T>::infinity(), odd[i]);
        }
        sets.push_back(odd);
    }
    return sets;
}

TYPED_TEST(TreeSimdPaths, EveryPathGivesTheModelsBitsAtEveryAlignmentOfTheHostBuffer) {
    using T = TypeParam;
    // Around the leaves, the paths' steps (1, 2 and 4 leaves; 4 registers of keys) and a second
    // row of leaves.
    const long long sizes[] = {
        31, 32, 33, 64, 95, 127, 128, 129, 160, 191, 257, 4097, 8223, 65535, 2097152 + 32 * 7 + 5};
    const std::vector<std::vector<T>> sets = simd_data_sets<T>(2097152 + 32 * 7 + 5);
    std::vector<std::string> missing;
    for (const util::simd_path p : {util::simd_path::sse2, util::simd_path::avx2, util::simd_path::avx512}) {
        if (!util::simd_supported(p)) {
            missing.push_back(util::simd_path_name(p));
            continue;
        }
        const on_simd_path path(p);
        for (std::size_t set = 0; set < sets.size(); ++set)
            for (const long long n : sizes) {
                const std::vector<T> v(sets[set].begin(), sets[set].begin() + n);
                const T want = model_sum(v);
                const std::pair<T, T> want_extremes = model_minmax(v);
                for (std::size_t shift = 0; shift < 16 / sizeof(T); ++shift) {
                    std::vector<T> padded(std::size_t(n) + shift);  // 16-byte aligned, as new's blocks are
                    std::copy(v.begin(), v.end(), padded.begin() + long(shift));
                    for (const int workers : {1, 3}) {
                        const std::string how = std::string(util::simd_path_name(p)) + ", set " + std::to_string(set) +
                                                ", N = " + std::to_string(n) + ", " +
                                                std::to_string(shift * sizeof(T)) + " bytes past 16, " +
                                                std::to_string(workers) + " workers";
                        const T sum = hbuff_tree_sum(padded.data() + shift, n, workers);
                        EXPECT_TRUE(same_bytes(sum, want)) << how << ": " << sum << ", model " << want;
                        T lo, hi;
                        EXPECT_EQ(hbuff_tree_minmax(padded.data() + shift, n, &lo, &hi, workers), qorcu_success);
                        EXPECT_TRUE(same_bytes(lo, want_extremes.first) && same_bytes(hi, want_extremes.second))
                            << how << ": " << lo << " " << hi << ", model " << want_extremes.first << " "
                            << want_extremes.second;
                    }
                }
            }
    }
    if (!missing.empty()) GTEST_SKIP() << "checked the paths this CPU runs; it cannot run " << join(missing);
}

TEST(TreeSimdPaths, APathTheCpuCannotRunIsRefusedAndTheOneInUseStays) {
    const util::simd_path before = util::simd_current();
    EXPECT_TRUE(util::simd_supported(util::simd_path::sse2));
    if (util::simd_supported(util::simd_path::avx512)) GTEST_SKIP() << "this CPU runs every path: none to refuse";
    for (const util::simd_path p : {util::simd_path::avx2, util::simd_path::avx512}) {
        if (util::simd_supported(p)) continue;
        const std::string out = capture_stdout([&] { EXPECT_EQ(util::simd_use(p), qorcu_failure); });
        EXPECT_EQ(out, std::string("simd_use: this CPU cannot run ") + util::simd_path_name(p) + "\n");
        EXPECT_EQ(util::simd_current(), before);
    }
}
