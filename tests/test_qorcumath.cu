// Scalar math helpers: absolute values, mod, truediv, min/max, planar angles, azimuth and
// elevation, on the host and inside a kernel.
#include <qorculib3/qorcumath.hpp>

#include "qorcu_test_support.hpp"

#include <climits>
#include <cmath>
#include <limits>

using qorcu_test::bits;

namespace {

constexpr double two_pi = 6.283185307179587;
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr float qnanf = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(Abs, NegativeZeroAndNanPassThrough) {
    EXPECT_EQ(bits(ridizur::dabs(-0.0)), bits(-0.0));
    EXPECT_EQ(bits(ridizur::fabs(-0.0f)), bits(-0.0f));
    EXPECT_EQ(ridizur::dabs(-2.5), 2.5);
    EXPECT_EQ(ridizur::fabs(-2.5f), 2.5f);
    EXPECT_EQ(ridizur::dabs(3.0), 3.0);
    const double negative_nan = -qnan;
    EXPECT_EQ(bits(ridizur::dabs(negative_nan)), bits(negative_nan));
    EXPECT_EQ(bits(ridizur::fabs(-qnanf)), bits(-qnanf));
}

template <class T>
class FloatingMod : public testing::Test {};
using floating_types = testing::Types<double, float>;
TYPED_TEST_SUITE(FloatingMod, floating_types);

TYPED_TEST(FloatingMod, NegativeRemaindersGetTheDivisorAdded) {
    using T = TypeParam;
    struct row {
        T x, n, expected;
    };
    const row table[] = {
        {-0.5, 2, 1.5}, {7, 3, 1},    {-7, 3, 2}, {7, -3, 1},        {-7, -3, -4},
        {2.5, 2, 0.5},  {-1, -3, -4}, {0, 3, 0},  {T(-1e-30), 1, 1},  // a tiny remainder plus n rounds to n
    };
    for (const row& r : table) EXPECT_EQ(ridizur::mod(r.x, r.n), r.expected) << r.x << " mod " << r.n;
    // An exact multiple leaves fmod's -0, which is not below 0.
    EXPECT_EQ(bits(ridizur::mod(T(-6), T(3))), bits(T(-0.0)));
    EXPECT_TRUE(std::isnan(ridizur::mod(T(5.5), T(0))));
    EXPECT_TRUE(std::isnan(ridizur::mod(std::numeric_limits<T>::quiet_NaN(), T(3))));
}

template <class S>
class IntegerDivision : public testing::Test {};
using integer_types = testing::Types<int, long>;
TYPED_TEST_SUITE(IntegerDivision, integer_types);

TYPED_TEST(IntegerDivision, ModTable) {
    using S = TypeParam;
    constexpr S lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
    struct row {
        S x, n, expected;
    };
    const row table[] = {{-7, 3, 2},
                         {7, 3, 1},
                         {-6, 3, 0},
                         {7, -3, 1},
                         {-7, -3, -4},
                         {0, -3, 0},
                         {-1, -3, -4},
                         // defined results where the remainder has none or overflows
                         {5, 0, 5},
                         {-5, 0, -5},
                         {lo, -1, 0},
                         {5, -1, 0},
                         {lo, lo, 0},
                         {lo, hi, hi - 1},
                         {hi, lo, hi},
                         {lo, 2, 0},
                         {lo + 1, 2, 1},
                         // a negative remainder plus a divisor below half the most negative value saturates
                         {-1, lo, lo},
                         {lo / 2 - 1, lo / 2 - 1, 0},
                         {-2, lo / 2 - 1, lo / 2 - 3},
                         {lo / 2, lo / 2 - 1, lo}};
    for (const row& r : table) EXPECT_EQ(ridizur::mod(r.x, r.n), r.expected) << r.x << " mod " << r.n;
    // For a positive divisor the result is the one in [0, n) that differs from x by a multiple.
    for (S x = -40; x <= 40; ++x)
        for (S n = 1; n <= 9; ++n) {
            const S m = ridizur::mod(x, n);
            EXPECT_TRUE(m >= 0 && m < n && (x - m) % n == 0) << x << " mod " << n << " = " << m;
        }
}

TYPED_TEST(IntegerDivision, TruedivTable) {
    using S = TypeParam;
    constexpr S lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
    struct row {
        S x, y, expected;
    };
    const row table[] = {
        {7, 2, 3},
        {-7, 2, -4},
        {-6, 3, -3},
        {6, -3, -3},
        {0, -3, -1},
        {-7, -2, 3},
        {7, -2, -4},
        {5, 0, 0},
        {0, 0, 0},
        {lo, 0, 0},
        {0, 5, 0},
        {-6, -3, 2},
        // the most negative value: results out of range saturate, the rest are exact
        {lo, -1, hi},
        {lo, 1, lo},
        {lo, lo, 1},
        {hi, lo, -1},
        {0, lo, -1},
        {lo, hi, -2},
        {lo, 2, lo / 2 - 1},
        {lo, -2, -(lo / 2)},
        {hi, -1, -hi - 1},
        {hi, 1, hi},
    };
    for (const row& r : table) EXPECT_EQ(ridizur::truediv(r.x, r.y), r.expected) << r.x << " truediv " << r.y;
    // Against the floor, one less at exact multiples when the signs differ.
    for (S x = -40; x <= 40; ++x)
        for (S y = -9; y <= 9; ++y) {
            if (y == 0) continue;
            const bool opposite = (x < 0) != (y < 0);
            const S floor = static_cast<S>(std::floor(static_cast<double>(x) / static_cast<double>(y)));
            const S expected = opposite && x % y == 0 ? floor - 1 : floor;
            EXPECT_EQ(ridizur::truediv(x, y), expected) << x << " truediv " << y;
        }
}

TEST(IntegerDivision, SixtyFourBitValuesStayWhole) {
    const long two40 = 1L << 40;
    EXPECT_EQ(ridizur::mod(-1L, two40), two40 - 1);
    EXPECT_EQ(ridizur::mod(3 * two40 + 5, two40), 5L);
    EXPECT_EQ(ridizur::truediv(two40, 1L), two40);
    EXPECT_EQ(ridizur::truediv(-two40 - 1, two40), -2L);
    EXPECT_EQ(ridizur::truediv(-two40, two40), -2L);
}

TYPED_TEST(FloatingMod, MinMaxIgnoreNanAndKeepOperandOrderOnTies) {
    using T = TypeParam;
    const T n = std::numeric_limits<T>::quiet_NaN();
    EXPECT_EQ(ridizur::min(n, T(2)), T(2));
    EXPECT_EQ(ridizur::min(T(2), n), T(2));
    EXPECT_EQ(ridizur::max(n, T(2)), T(2));
    EXPECT_EQ(ridizur::max(T(2), n), T(2));
    EXPECT_TRUE(std::isnan(ridizur::max(n, n)));
    EXPECT_TRUE(std::isnan(ridizur::min(n, n)));
    EXPECT_EQ(ridizur::min(T(1), T(-3)), T(-3));
    EXPECT_EQ(ridizur::max(T(1), T(-3)), T(1));
    EXPECT_EQ(bits(ridizur::min(T(0.0), T(-0.0))), bits(T(0.0)));
    EXPECT_EQ(bits(ridizur::max(T(0.0), T(-0.0))), bits(T(-0.0)));
    EXPECT_EQ(bits(ridizur::min(T(-0.0), T(0.0))), bits(T(-0.0)));
}

TEST(PlanarAngle, AxesQuadrantsAndDegenerateModuli) {
    struct row {
        double a, b, expected;
    };
    const row table[] = {
        {0, 0, 0},
        {0, 1, 0},
        {1, 0, ridizur::pi / 2},
        {0, -1, ridizur::pi},
        {-1, 0, 3 * ridizur::pi / 2},
        {1, 1, ridizur::pi / 4},
        {-1, -1, 5 * ridizur::pi / 4},
        {-1e-300, 1, two_pi},  // a tiny negative angle plus 2 pi rounds to 2 pi exactly
        {1e-200, 1e-200, 0},   // the sum of squares underflows
        {qnan, 1, 0},
        {1, qnan, 0},
    };
    for (const row& r : table) {
        EXPECT_NEAR(ridizur::arg(r.a, r.b), r.expected, 1e-15) << "arg(" << r.a << ", " << r.b << ")";
        if (float(r.a) == 0 && r.a != 0) continue;  // -1e-300 is -0 as a float
        EXPECT_NEAR(ridizur::argf(float(r.a), float(r.b)), r.expected, 1e-6) << "argf(" << r.a << ", " << r.b << ")";
    }
    EXPECT_EQ(bits(ridizur::arg(-1e-300, 1)), bits(two_pi));
    EXPECT_EQ(bits(ridizur::arg(-0.0, 1)), bits(-0.0));
    EXPECT_EQ(bits(2 * ridizur::pi), bits(two_pi));
    // argf: single-precision modulus and atan2f, widened, then raised by the double 2 pi.
    EXPECT_EQ(bits(ridizur::argf(-1e-30f, 1)), bits(two_pi));
    EXPECT_EQ(ridizur::argf(1e-30f, 1e-30f), 0.0);  // underflows in float, not in double
    EXPECT_GT(ridizur::arg(1e-30, 1e-30), 0.0);
    EXPECT_EQ(ridizur::argf(-1, -1), double(::atan2f(-1, -1)) + two_pi);
}

TEST(AzimuthElevation, AxesVerticalZeroAndNan) {
    struct row {
        double x, y, z, az, el;
    };
    const double p = ridizur::pi;
    const row table[] = {
        {0, 1, 0, 0, 0},        {1, 0, 0, p / 2, 0}, {-1, 0, 0, 3 * p / 2, 0}, {1, 1, std::sqrt(2.0), p / 4, p / 4},
        {0, -1, -1, p, -p / 4}, {0, 0, 5, 0, p / 2}, {0, 0, -5, 0, -p / 2},    {0, 0, 0, 0, 0},
        {qnan, 1, 1, 0, 0},     {1, 1, qnan, 0, 0},  {1e-200, 0, 0, 0, 0},
    };
    for (const row& r : table) {
        double az = -9, el = -9;
        ridizur::get_azel(r.x, r.y, r.z, az, el);
        EXPECT_NEAR(az, r.az, 1e-15) << r.x << " " << r.y << " " << r.z;
        EXPECT_NEAR(el, r.el, 1e-15) << r.x << " " << r.y << " " << r.z;
        double paz = -9, pel = -9;
        ridizur::get_azel(r.x, r.y, r.z, &paz, &pel);
        EXPECT_EQ(bits(paz), bits(az));
        EXPECT_EQ(bits(pel), bits(el));
        float faz = -9, fel = -9;
        ridizur::get_azelf(float(r.x), float(r.y), float(r.z), faz, fel);
        EXPECT_NEAR(faz, r.az, 1e-6) << r.x << " " << r.y << " " << r.z;
        EXPECT_NEAR(fel, r.el, 1e-6) << r.x << " " << r.y << " " << r.z;
    }
    double az = -9, el = -9;
    ridizur::get_azel(0, 0, 5, az, el);
    EXPECT_EQ(bits(el), bits(1.5707963267948968));
    float faz = -9, fel = -9;
    ridizur::get_azelf(0, 0, -5, faz, fel);
    EXPECT_EQ(bits(fel), bits(-1.5707964f));
}

TEST(AzimuthElevation, PointerOverloadSkipsNullResults) {
    double az = -9, el = -9;
    ridizur::get_azel(1, 1, 0, nullptr, &el);
    EXPECT_EQ(el, 0.0);
    ridizur::get_azel(1, 0, 0, &az, nullptr);
    EXPECT_EQ(az, std::atan2(1.0, 0.0));
    ridizur::get_azel(1, 1, 1, nullptr, nullptr);  // stores nothing, no crash
    // Outputs may be the inputs themselves: both results are computed before either is stored.
    double v[3] = {1, 0, 0};
    ridizur::get_azel(v[0], v[1], v[2], v[0], v[1]);
    EXPECT_EQ(v[0], std::atan2(1.0, 0.0));
    EXPECT_EQ(v[1], 0.0);
}

TEST(SelfCheck, PrintsPi) {
    EXPECT_EQ(qorcu_test::capture_stdout([] { ridizur::test_qorcumath1(); }), "pi = 3.1415926535897936\n");
}

namespace {

// Every helper on inputs drawn from the index, specials included, for host/kernel comparison.
struct scalar_results {
    double abs_d, mod_d, arg_d, argf_d, min_d, max_d, az, el;
    float abs_f, mod_f, azf, elf;
    int mod_i, truediv_i;
    long mod_l, truediv_l;
};

struct scalar_helpers {
    QORCU_HD scalar_results operator()(int i) const {
        const double specials[] = {0.0, -0.0, ridizur::nan, ridizur::inf, -1e-300, 1e-200};
        const double x = i < 6 ? specials[i] : (i % 17 - 8) * 0.75;
        const double y = (i / 17 % 13 - 6) * 1.25;
        const double z = (i % 5 - 2) * 0.5;
        const int k = i % 23 - 11, m = i / 23 % 9 - 4;
        const long kl = k * (1L << 33), ml = m * (1L << 30);
        scalar_results r{};
        r.abs_d = ridizur::dabs(x);
        r.mod_d = ridizur::mod(x, y);
        r.arg_d = ridizur::arg(x, y);
        r.argf_d = ridizur::argf(float(x), float(y));
        r.min_d = ridizur::min(x, y);
        r.max_d = ridizur::max(x, y);
        ridizur::get_azel(x, y, z, r.az, r.el);
        r.abs_f = ridizur::fabs(float(x));
        r.mod_f = ridizur::mod(float(x), float(y));
        ridizur::get_azelf(float(x), float(y), float(z), r.azf, r.elf);
        r.mod_i = ridizur::mod(k, m);
        r.truediv_i = ridizur::truediv(k, m);
        r.mod_l = ridizur::mod(kl, ml);
        r.truediv_l = ridizur::truediv(kl, ml);
        return r;
    }

    /// A kernel's results against the host's: angles come from the GPU's own atan2 (and a modulus
    /// that may be fused), each within units of its own magnitude; the rest is exact on the GPU too.
    static testing::AssertionResult close(const scalar_results& got, const scalar_results& want, int) {
        using qorcu_test::kernel_close;
        using qorcu_test::kernel_same;
        constexpr double math = qorcu_test::device_math_bound<double>, mathf = qorcu_test::device_math_bound<float>;
        return qorcu_test::all_of(
            {kernel_same<double>("abs_d", got.abs_d, want.abs_d), kernel_same<double>("mod_d", got.mod_d, want.mod_d),
             kernel_close<double>("arg_d", got.arg_d, want.arg_d, math),
             kernel_close<double>("argf_d", got.argf_d, want.argf_d, mathf),
             kernel_same<double>("min_d", got.min_d, want.min_d), kernel_same<double>("max_d", got.max_d, want.max_d),
             kernel_close<double>("az", got.az, want.az, math), kernel_close<double>("el", got.el, want.el, math),
             kernel_same<float>("abs_f", got.abs_f, want.abs_f), kernel_same<float>("mod_f", got.mod_f, want.mod_f),
             kernel_close<float>("azf", got.azf, want.azf, mathf), kernel_close<float>("elf", got.elf, want.elf, mathf),
             kernel_same<int>("mod_i", got.mod_i, want.mod_i),
             kernel_same<int>("truediv_i", got.truediv_i, want.truediv_i),
             kernel_same<long>("mod_l", got.mod_l, want.mod_l),
             kernel_same<long>("truediv_l", got.truediv_l, want.truediv_l)});
    }
};

}  // namespace

TEST(ScalarHelpers, KernelMatchesTheHost) {
    QORCU_NEEDS_DEVICE();
    constexpr int n = 17 * 13 * 3;
    qorcu_test::expect_kernel_close_to_host<scalar_results>(scalar_helpers{}, n, scalar_helpers::close);
}
