// Complex numbers cucomp128 and cucomp64: arithmetic, order, predicates, accessors, elementary
// functions, agreement with std::complex, the self-checks, and kernel against host.
#include <qorculib3/qorcu_comp128.hpp>
#include <qorculib3/qorcu_comp64.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using qorcu_test::bits;
using ridizur::cmp::cucomp128;
using ridizur::cmp::cucomp64;

namespace {

template <class C>
using part_t = std::remove_reference_t<decltype(C::re)>;

template <class C>
constexpr part_t<C> eps = std::numeric_limits<part_t<C>>::epsilon();
template <class C>
constexpr part_t<C> qnan = std::numeric_limits<part_t<C>>::quiet_NaN();
template <class C>
constexpr part_t<C> infinity = std::numeric_limits<part_t<C>>::infinity();

// Exact parts, -0 and NaN payloads aside: NaN matches NaN, and the sign of a zero is checked.
template <class C>
::testing::AssertionResult same(const C& got, part_t<C> re, part_t<C> im) {
    const auto part_ok = [](part_t<C> g, part_t<C> e) {
        return (std::isnan(g) && std::isnan(e)) || (g == e && std::signbit(g) == std::signbit(e));
    };
    if (part_ok(got.re, re) && part_ok(got.im, im)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << "), expected (" << re << ", " << im
                                         << ")";
}

// Parts within tol of the expected ones.
template <class C>
::testing::AssertionResult near(const C& got, double re, double im, double tol) {
    if (std::abs(got.re - re) <= tol && std::abs(got.im - im) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << "), expected (" << re << ", " << im
                                         << ") within " << tol;
}

}  // namespace

template <class C>
class Complex : public testing::Test {};
using complex_types = testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(Complex, complex_types);

TEST(ComplexLayout, PartsInOrderAndNoConversionBetweenTypes) {
    const cucomp128 z(1.5, -2.5);
    double raw[2];
    std::memcpy(raw, &z, sizeof raw);
    EXPECT_EQ(raw[0], 1.5);
    EXPECT_EQ(raw[1], -2.5);
    const cucomp64 w(1.5f, -2.5f);
    float rawf[2];
    std::memcpy(rawf, &w, sizeof rawf);
    EXPECT_EQ(rawf[0], 1.5f);
    EXPECT_EQ(rawf[1], -2.5f);
    static_assert(!std::is_convertible_v<cucomp128, cucomp64> && !std::is_convertible_v<cucomp64, cucomp128>,
                  "the two complex types are independent");
}

TYPED_TEST(Complex, ConstructorsAndAssignment) {
    using C = TypeParam;
    using T = part_t<C>;
    EXPECT_TRUE(same(C(), 0, 0));
    EXPECT_TRUE(same(C(T(3)), 3, 0));
    EXPECT_TRUE(same(C(T(3), T(-4)), 3, -4));
    C z(T(1), T(2));
    const C copy(z);
    EXPECT_TRUE(same(copy, 1, 2));
    z = T(7);
    EXPECT_TRUE(same(z, 7, 0));
    z = copy;
    EXPECT_TRUE(same(z, 1, 2));
}

TYPED_TEST(Complex, ArithmeticTable) {
    using C = TypeParam;
    using T = part_t<C>;
    const C a(1, 1), b(1, -1);
    EXPECT_TRUE(same(a * b, 2, 0));
    EXPECT_TRUE(same(a / b, 0, 1));
    EXPECT_TRUE(same(a - b, 0, 2));
    EXPECT_TRUE(same(a + b, 2, 0));
    EXPECT_TRUE(same(T(2) - a, 1, -1));
    EXPECT_TRUE(same(a - T(2), -1, 1));
    EXPECT_TRUE(same(T(2) + a, 3, 1));
    EXPECT_TRUE(same(a + T(2), 3, 1));
    EXPECT_TRUE(same(T(2) / C(0, 1), 0, -2));
    EXPECT_TRUE(same(T(3) * a, 3, 3));
    EXPECT_TRUE(same(a * T(3), 3, 3));
    EXPECT_TRUE(same(C(3, 6) / T(3), 1, 2));
    // Real operands of other arithmetic types convert as to a parameter of the part type.
    EXPECT_TRUE(same(a * 2, 2, 2));
    EXPECT_TRUE(same(2.0 * a, 2, 2));
    EXPECT_TRUE(same(1 - a, 0, -1));
    // The product formula, term order as written: re = ac - bd, im = bc + ad.
    const C p(T(1.1), T(2.3)), q(T(-0.7), T(4.9));
    EXPECT_TRUE(same(p * q, T(T(1.1) * T(-0.7)) - T(T(2.3) * T(4.9)), T(T(2.3) * T(-0.7)) + T(T(1.1) * T(4.9))));
}

TYPED_TEST(Complex, DivisionByZeroGivesNanOrInfinity) {
    using C = TypeParam;
    using T = part_t<C>;
    EXPECT_TRUE(same(C(3, 4) / C(0, 0), qnan<C>, qnan<C>));
    EXPECT_TRUE(same(C(1, 0) / T(0), infinity<C>, qnan<C>));
    EXPECT_TRUE(same(T(2) / C(0, 0), qnan<C>, qnan<C>));
    // The squared modulus of the divisor overflows: no rescaling.
    const T big = std::is_same_v<T, double> ? T(1e200) : T(1e30);
    EXPECT_TRUE(same(C(big, big) / C(big, big), qnan<C>, qnan<C>));
}

TYPED_TEST(Complex, NegationAndConjugationFlipSignBits) {
    using C = TypeParam;
    EXPECT_TRUE(same(-C(0, 0), -0.0, -0.0));
    EXPECT_TRUE(same(-C(1, -2), -1, 2));
    EXPECT_TRUE(same(C(3, 0).conj(), 3, -0.0));
    EXPECT_TRUE(same(ridizur::cmp::conj(C(3, 0)), 3, -0.0));
    EXPECT_TRUE(same(part_t<C>(2) - C(1, 0), 1, -0.0));
}

TYPED_TEST(Complex, IndexZeroIsRealEveryOtherIndexImaginary) {
    using C = TypeParam;
    using T = part_t<C>;
    C z(5, 7);
    int k = 0;
    static_assert(std::is_same_v<decltype(z[k]), T&>, "a modifiable int picks the non-const overload");
    static_assert(std::is_same_v<decltype(z[1]), const T&>, "a literal picks the const overload");
    static_assert(std::is_same_v<decltype(std::as_const(z)[k]), const T&>, "a const object reads only");
    EXPECT_EQ(z[0], 5);
    for (int index : {1, 2, 3, -1, 1000}) EXPECT_EQ(z[index], 7) << "index " << index;
    k = 5;
    z[k] = 9;
    EXPECT_TRUE(same(z, 5, 9));
    k = 0;
    z[k] = -1;
    EXPECT_TRUE(same(z, -1, 9));
}

TYPED_TEST(Complex, LexicographicOrderAndNanComparisons) {
    using C = TypeParam;
    using T = part_t<C>;
    EXPECT_TRUE(C(2, 5) > C(1, 9));
    EXPECT_TRUE(C(1, 2) > C(1, 1));
    EXPECT_FALSE(C(1, 1) > C(1, 1));
    EXPECT_TRUE(C(1, 1) >= C(1, 1));
    EXPECT_TRUE(C(1, 1) <= C(1, 1));
    EXPECT_TRUE(C(0, 5) < C(0, 7));
    EXPECT_FALSE(C(0, 7) < C(0, 5));
    EXPECT_TRUE(C(-1, 100) < C(0, -100));
    EXPECT_TRUE(C(0, 0) == C(T(-0.0), T(-0.0)));
    EXPECT_TRUE(C(1, 2) != C(1, 3));
    const C n(qnan<C>, 1), one(1, 1);
    for (const C& other : {one, n}) {
        EXPECT_FALSE(n == other);
        EXPECT_FALSE(n < other);
        EXPECT_FALSE(n > other);
        EXPECT_FALSE(n <= other);
        EXPECT_FALSE(n >= other);
        EXPECT_TRUE(n != other);
        EXPECT_FALSE(other > n);
        EXPECT_TRUE(other != n);
    }
    // The real parts decide before the NaN imaginary part is looked at.
    EXPECT_TRUE(C(2, qnan<C>) > C(1, 0));
    EXPECT_TRUE(C(0, qnan<C>) < C(1, 0));
    EXPECT_FALSE(C(1, qnan<C>) >= C(1, 0));
    EXPECT_TRUE(C(1, qnan<C>) != C(1, qnan<C>));
}

TYPED_TEST(Complex, Predicates) {
    using C = TypeParam;
    using T = part_t<C>;
    struct row {
        C z;
        bool nan, inf, real, imag, zero;
    };
    const T n = qnan<C>, i = infinity<C>;
    const row table[] = {
        {C(3, T(-0.0)), false, false, true, false, false}, {C(T(-0.0), 2), false, false, false, true, false},
        {C(0, 0), false, false, true, true, true},         {C(i, n), true, true, false, false, false},
        {C(1, -i), false, true, false, false, false},      {C(n, 0), true, false, true, false, false},
        {C(0, n), true, false, false, true, false},        {C(1, 2), false, false, false, false, false},
    };
    for (const row& r : table) {
        EXPECT_EQ(r.z.isnan(), r.nan) << r.z.re << " " << r.z.im;
        EXPECT_EQ(r.z.isinf(), r.inf) << r.z.re << " " << r.z.im;
        EXPECT_EQ(r.z.isreal(), r.real) << r.z.re << " " << r.z.im;
        EXPECT_EQ(r.z.isimag(), r.imag) << r.z.re << " " << r.z.im;
        EXPECT_EQ(r.z.iszero(), r.zero) << r.z.re << " " << r.z.im;
    }
    const T largest = std::numeric_limits<T>::max();
    EXPECT_FALSE(C(largest, -largest).isinf());
}

TYPED_TEST(Complex, ModulusAndArgument) {
    using C = TypeParam;
    using T = part_t<C>;
    EXPECT_EQ(C(3, 4).mag(), 5);
    EXPECT_EQ(C(3, 4).abs(), 5);
    EXPECT_EQ(ridizur::cmp::abs(C(-3, 4)), 5);
    EXPECT_EQ(ridizur::cmp::real(C(-3, 4)), -3);
    EXPECT_EQ(ridizur::cmp::imag(C(-3, 4)), 4);
    const double p = ridizur::pi;
    struct row {
        C z;
        double angle;
    };
    const row table[] = {{C(1, 0), 0},          {C(0, 1), p / 2},       {C(-1, 0), p}, {C(0, -1), 3 * p / 2},
                         {C(1, -1), 7 * p / 4}, {C(-1, -1), 5 * p / 4}, {C(0, 0), 0},  {C(qnan<C>, 1), 0}};
    for (const row& r : table) {
        EXPECT_NEAR(r.z.arg(), r.angle, 8 * eps<C>) << r.z.re << " " << r.z.im;
        EXPECT_EQ(bits(ridizur::cmp::arg(r.z)), bits(r.z.arg()));
    }
    static_assert(std::is_same_v<decltype(C().arg()), T> && std::is_same_v<decltype(C().mag()), T>);
}

TEST(ComplexPrecision, ModulusOverflowAndAngleRoundingDifferByPrecision) {
    EXPECT_EQ(cucomp128(1e200, 0).mag(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(cucomp128(2e19, 0).mag(), 2e19);
    EXPECT_EQ(cucomp64(2e19f, 0).mag(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(cucomp128(1e-200, 1e-200).mag(), 0.0);  // the square underflows: no rescaling
    EXPECT_EQ(cucomp64(1e-30f, 1e-30f).mag(), 0.0f);
    EXPECT_EQ(cucomp64(1e-30f, 1e-30f).arg(), 0.0f);
    EXPECT_EQ(cucomp64(1, -1).arg(), 5.497787f);
    EXPECT_EQ(cucomp64(1, -1).arg(), float(7 * ridizur::pi / 4));
    EXPECT_EQ(cucomp128(1, -1).arg(), ridizur::arg(-1.0, 1.0));
    EXPECT_EQ(cucomp128(1, -1e-300).arg(), 2 * ridizur::pi);
}

TYPED_TEST(Complex, CompoundAssignment) {
    using C = TypeParam;
    using T = part_t<C>;
    C z(1, 2);
    z += T(2);
    EXPECT_TRUE(same(z, 3, 2));
    z -= T(1);
    EXPECT_TRUE(same(z, 2, 2));
    z *= T(2);
    EXPECT_TRUE(same(z, 4, 4));
    z /= T(4);
    EXPECT_TRUE(same(z, 1, 1));
    z += C(1, 1);
    EXPECT_TRUE(same(z, 2, 2));
    z -= C(1, 0);
    EXPECT_TRUE(same(z, 1, 2));
    z *= z;  // squares z from its old value
    EXPECT_TRUE(same(z, -3, 4));
    C w = z;
    w /= w;
    EXPECT_TRUE(same(w, 1, 0));
    z *= C(0, 1);
    EXPECT_TRUE(same(z, -4, -3));
    z /= C(0, 1);
    EXPECT_TRUE(same(z, -3, 4));
    C chained(1, 0);
    (chained += C(1, 1)) *= T(3);
    EXPECT_TRUE(same(chained, 6, 3));
}

TYPED_TEST(Complex, ExpAndLogEdgeCases) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    const double p = ridizur::pi;
    EXPECT_TRUE(same(cmp::exp(C(0, 0)), 1, 0));
    EXPECT_TRUE(near(cmp::exp(C(0, part_t<C>(p))), -1, 0, 2 * eps<C>));
    EXPECT_NE(cmp::exp(C(0, part_t<C>(p))).im, 0);  // of the order of the rounding of pi
    EXPECT_TRUE(same(cmp::exp(C(1000, 0)), infinity<C>, qnan<C>));
    EXPECT_TRUE(same(cmp::exp(C(-1000, 0)), 0, 0));
    EXPECT_TRUE(same(cmp::log(C(1, 0)), 0, 0));
    EXPECT_TRUE(near(cmp::log(C(-1, 0)), 0, p, 2 * eps<C>));
    EXPECT_TRUE(near(cmp::log(C(0, -1)), 0, 3 * p / 2, 4 * eps<C>));
    EXPECT_TRUE(same(cmp::log(C(0, 0)), -infinity<C>, 0));
    // Just below the positive real axis the angle is just below 2 pi: the branch cut.
    EXPECT_NEAR(cmp::log(C(1, part_t<C>(-1e-6))).im, 2 * p, 2e-6);
    // A NaN part: NaN real part, angle 0.
    EXPECT_TRUE(same(cmp::log(C(qnan<C>, 1)), qnan<C>, 0));
    EXPECT_TRUE(same(cmp::exp(C(qnan<C>, 0)), qnan<C>, qnan<C>));
}

TEST(ComplexPrecision, SinglePrecisionDetails) {
    namespace cmp = ridizur::cmp;
    EXPECT_TRUE(same(cmp::exp(cucomp64(100, 0)), std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(std::isfinite(cmp::exp(cucomp128(100, 0)).re));
    EXPECT_EQ(cmp::exp(cucomp128(100, 0)).im, 0.0);
    EXPECT_EQ(cmp::log(cucomp64(-1, 0)).im, ridizur::pif);
    // log's angle is taken in double precision and rounded; arg() uses the float atan2.
    int differ = 0;
    for (float y = -3; y <= 3; y += 0.0625f) {
        const cucomp64 z(0.3f, y);
        EXPECT_EQ(cmp::log(z).im, float(ridizur::arg(double(y), double(0.3f)))) << y;
        EXPECT_EQ(z.arg(), float(ridizur::argf(y, 0.3f))) << y;
        differ += cmp::log(z).im != z.arg();
    }
    EXPECT_GT(differ, 0) << "the two angles should differ in the last bit somewhere";
}

TYPED_TEST(Complex, TrigonometricAndHyperbolicEdgeCases) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    EXPECT_TRUE(same(cmp::cos(C(0, 0)), 1, 0));
    EXPECT_TRUE(same(cmp::cosh(C(0, 0)), 1, 0));
    for (const C& zero : {cmp::sin(C(0, 0)), cmp::tan(C(0, 0)), cmp::sinh(C(0, 0)), cmp::tanh(C(0, 0))})
        EXPECT_TRUE(zero.iszero() && !zero.isnan());
    // An overflowing exponential meets a zero in the general quotient: NaN, not infinity.
    EXPECT_TRUE(same(cmp::sin(C(0, 800)), qnan<C>, qnan<C>));
    EXPECT_TRUE(same(cmp::cos(C(0, 800)), qnan<C>, qnan<C>));
    EXPECT_TRUE(same(cmp::tanh(C(1000, 0)), qnan<C>, qnan<C>));
    EXPECT_TRUE(same(cmp::cosh(C(-1000, 0)), qnan<C>, qnan<C>));
    EXPECT_TRUE(near(cmp::sin(C(1, 0)), std::sin(1.0), 0, 4 * eps<C>));
    EXPECT_TRUE(near(cmp::cosh(C(1, 0)), std::cosh(1.0), 0, 4 * eps<C>));
    EXPECT_TRUE(near(cmp::tan(C(0, 1)), 0, std::tanh(1.0), 8 * eps<C>));
    EXPECT_TRUE(near(cmp::tanh(C(0, 1)), 0, std::tan(1.0), 8 * eps<C>));
}

TYPED_TEST(Complex, PowAndCsgnEdgeCases) {
    using C = TypeParam;
    using T = part_t<C>;
    namespace cmp = ridizur::cmp;
    EXPECT_TRUE(same(cmp::pow(C(0, 0), C(0, 0)), 0, 0));
    EXPECT_TRUE(same(cmp::pow(C(0, 0), C(-1, 0)), 0, 0));
    EXPECT_TRUE(same(cmp::pow(C(qnan<C>, 1), C(2, 0)), 0, 0));
    EXPECT_TRUE(near(cmp::pow(C(2, 0), C(2, 0)), 4, 0, 16 * eps<C>));
    EXPECT_TRUE(near(cmp::pow(C(-1, 0), C(T(0.5), 0)), 0, 1, 2 * eps<C>));
    if constexpr (std::is_same_v<T, double>) {
        EXPECT_NEAR(cmp::pow(C(-1, 0), C(0.5, 0)).re, 6.1e-17, 1e-18);
    }
    EXPECT_TRUE(near(cmp::csgn(C(3, 4)), 0.6, 0.8, eps<C>));
    EXPECT_TRUE(same(cmp::csgn(C(0, 0)), 0, 0));
    EXPECT_TRUE(same(cmp::csgn(C(-2, 0)), -1, 0));
    EXPECT_TRUE(same(cmp::csgn(C(qnan<C>, 0)), 0, 0));
}

namespace {

// Points r e^(i theta) over magnitudes from 10^-lo to 10^lo and angles all around, axes included.
template <class C>
std::vector<C> polar_grid(int exponent_limit) {
    std::vector<C> grid;
    for (int e = -exponent_limit; e <= exponent_limit; e += 3)
        for (int k = 0; k < 24; ++k) {
            const double r = std::pow(10.0, e) * 1.37, theta = k * (ridizur::pi / 12);
            grid.emplace_back(part_t<C>(r * std::cos(theta)), part_t<C>(r * std::sin(theta)));
        }
    return grid;
}

// Magnitudes where nothing overflows or underflows in the modulus: 1e-150..1e150 for doubles,
// 1e-18..1e18 for floats.
template <class C>
constexpr int exponent_limit = std::is_same_v<part_t<C>, double> ? 149 : 17;

}  // namespace

TYPED_TEST(Complex, ExpOfLogReturnsZ) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    for (const C& z : polar_grid<C>(exponent_limit<C>)) {
        const C back = cmp::exp(cmp::log(z));
        // log|z| carries a rounding error of its own size in ulps, which exp turns into a
        // relative error: a few ulps times (1 + |log|z||).
        const double m = z.mag(), tol = 4 * eps<C> * (2 + std::abs(std::log(m))) * m;
        EXPECT_TRUE(near(back, z.re, z.im, tol)) << "z = " << z.re << " + " << z.im << "i";
    }
}

TYPED_TEST(Complex, PowToZeroIsOneAndCsgnHasModulusOne) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    for (const C& z : polar_grid<C>(exponent_limit<C>)) {
        const C one = cmp::pow(z, C(0, 0));
        EXPECT_EQ(one.re, 1) << z.re << " " << z.im;
        EXPECT_EQ(one.im, 0) << z.re << " " << z.im;
        EXPECT_NEAR(cmp::csgn(z).mag(), 1, 2 * eps<C>) << z.re << " " << z.im;
    }
}

TYPED_TEST(Complex, SinSquaredPlusCosSquaredIsOne) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    for (double x = -6; x <= 6; x += 0.37)
        for (double y : {-20.0, -3.0, -0.5, 0.0, 0.25, 1.0, 7.0, 20.0}) {
            const C z(static_cast<part_t<C>>(x), static_cast<part_t<C>>(y));
            const C s = cmp::sin(z), c = cmp::cos(z), sum = s * s + c * c;
            // Both squares grow as e^(2|y|) / 4 and cancel: the error scales with them.
            const double scale = 1 + s.mag() * s.mag() + c.mag() * c.mag();
            EXPECT_TRUE(near(sum, 1, 0, 8 * eps<C> * scale)) << "z = " << x << " + " << y << "i";
        }
}

namespace {

template <class C>
using std_complex = std::complex<part_t<C>>;

template <class C>
std_complex<C> to_std(const C& z) {
    return {z.re, z.im};
}

template <class C>
::testing::AssertionResult agrees(const C& got, const std_complex<C>& want, double tol) {
    return near(got, want.real(), want.imag(), tol);
}

// Operands for the comparison with std::complex: moderate sizes, every quadrant.
template <class C>
std::vector<C> moderate_grid() {
    std::vector<C> grid;
    for (double x = -4.5; x <= 4.5; x += 0.7)
        for (double y = -4.3; y <= 4.3; y += 0.9) grid.emplace_back(part_t<C>(x), part_t<C>(y));
    return grid;
}

}  // namespace

TYPED_TEST(Complex, ArithmeticMatchesStdComplexWhereTheFormulasCoincide) {
    using C = TypeParam;
    const auto grid = moderate_grid<C>();
    for (const C& a : grid)
        for (const C& b : {grid[3], grid[17], grid[40]}) {
            const auto sa = to_std(a), sb = to_std(b);
            EXPECT_TRUE(same(a + b, (sa + sb).real(), (sa + sb).imag()));
            EXPECT_TRUE(same(a - b, (sa - sb).real(), (sa - sb).imag()));
            // For finite operands the product is the same formula, bit for bit.
            EXPECT_TRUE(same(a * b, (sa * sb).real(), (sa * sb).imag()));
            // std::complex scales its quotient; the plain formula agrees to rounding.
            EXPECT_TRUE(agrees(a / b, sa / sb, 8 * eps<C> * std::abs(sa / sb)));
        }
}

TYPED_TEST(Complex, ElementaryFunctionsMatchStdComplexWhereTheFormulasCoincide) {
    using C = TypeParam;
    namespace cmp = ridizur::cmp;
    const double two_pi = 2 * ridizur::pi;
    for (const C& z : moderate_grid<C>()) {
        const auto s = to_std(z);
        const double e_re = std::exp(std::abs(double(z.re))), e_im = std::exp(std::abs(double(z.im)));
        EXPECT_TRUE(agrees(cmp::exp(z), std::exp(s), 4 * eps<C> * std::abs(std::exp(s))));
        // Two exponentials of sizes e^|im| (sin, cos) or e^|re| (sinh, cosh) are subtracted or
        // added: the error is relative to the larger of them, not to the result.
        EXPECT_TRUE(agrees(cmp::sin(z), std::sin(s), 8 * eps<C> * e_im)) << z.re << " " << z.im;
        EXPECT_TRUE(agrees(cmp::cos(z), std::cos(s), 8 * eps<C> * e_im)) << z.re << " " << z.im;
        EXPECT_TRUE(agrees(cmp::sinh(z), std::sinh(s), 8 * eps<C> * e_re)) << z.re << " " << z.im;
        EXPECT_TRUE(agrees(cmp::cosh(z), std::cosh(s), 8 * eps<C> * e_re)) << z.re << " " << z.im;
        // log: the same modulus, and the angle of std::log brought into [0, 2 pi].
        if (z.iszero()) continue;
        const C l = cmp::log(z);
        const auto sl = std::log(s);
        EXPECT_NEAR(l.re, sl.real(), 4 * eps<C> * (1 + std::abs(sl.real())));
        EXPECT_NEAR(l.im, sl.imag() < 0 ? sl.imag() + two_pi : double(sl.imag()), 8 * eps<C>);
        // pow with a real exponent in the upper half plane, where the angles agree.
        if (z.im > 0) {
            const auto w = std_complex<C>(part_t<C>(1.5), part_t<C>(-0.25));
            const auto want = std::pow(s, w);
            EXPECT_TRUE(agrees(cmp::pow(z, C(w.real(), w.imag())), want, 64 * eps<C> * std::abs(want)))
                << z.re << " " << z.im;
        }
    }
}

TYPED_TEST(Complex, DeliberateDifferencesFromStdComplex) {
    using C = TypeParam;
    using T = part_t<C>;
    namespace cmp = ridizur::cmp;
    const double p = ridizur::pi;
    // The branch cut of log on the positive real axis.
    EXPECT_NEAR(cmp::log(C(0, -1)).im, 3 * p / 2, 4 * eps<C>);
    EXPECT_NEAR(std::log(std_complex<C>(0, -1)).imag(), -p / 2, 4 * eps<C>);
    EXPECT_TRUE(near(cmp::pow(C(0, -1), C(T(0.5), 0)), -std::sqrt(0.5), std::sqrt(0.5), 4 * eps<C>));
    EXPECT_TRUE(agrees(C(std::sqrt(T(0.5)), -std::sqrt(T(0.5))), std::pow(std_complex<C>(0, -1), T(0.5)), 4 * eps<C>));
    // Infinity times zero stays NaN.
    EXPECT_TRUE(same(cmp::exp(C(1000, 0)), infinity<C>, qnan<C>));
    EXPECT_EQ(std::exp(std_complex<C>(1000, 0)).imag(), 0);
    EXPECT_TRUE(cmp::sin(C(0, 800)).isnan());
    EXPECT_TRUE(std::isinf(std::sin(std_complex<C>(0, 800)).imag()));
    // pow of a zero base is 0 whatever the exponent.
    EXPECT_TRUE(same(cmp::pow(C(0, 0), C(-2, 0)), 0, 0));
    // The modulus is not rescaled.
    const T big = std::is_same_v<T, double> ? T(1e160) : T(1e20);
    EXPECT_EQ(C(big, 0).mag(), infinity<C>);
    EXPECT_EQ(std::abs(std_complex<C>(big, 0)), big);
}

TEST(ComplexSelfCheck, PrintsSizesAndArithmetic) {
    const std::string values =
        "a=1.0000 + 1.0000i\n"
        "b=1.0000 + -1.0000i\n"
        "c=a+b: c=2.0000 + 0.0000i\n"
        "c=a-b: c=0.0000 + 2.0000i\n"
        "c=a*b: c=2.0000 + 0.0000i\n"
        "c=a/b: c=0.0000 + 1.0000i\n"
        "abs(a)=1.4142\n"
        "arg(a)=0.2500 pi\n";
    EXPECT_EQ(qorcu_test::capture_stdout([] { ridizur::cmp::test_cucomp128_1(); }),
              "sizeof float=32\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n" + values);
    EXPECT_EQ(qorcu_test::capture_stdout([] { ridizur::cmp::test_cucomp64_1(); }),
              "sizeof float=32\nsizeof double=64\nsizeof complex64=64\n" + values);
}

namespace {

// Every operation of the complex type on operands drawn from the index, specials included.
template <class C>
struct complex_results {
    C ops[22];
    part_t<C> reals[4];
    std::int64_t flags;  // 8 bytes: no padding, so the bytes compare values only
};

template <class C>
struct complex_operations {
    /// The operands of index i: z from a grid and some specials, w from z's parts.
    QORCU_HD static void operands(int i, C& z, C& w) {
        using T = part_t<C>;
        const T specials[] = {0, T(-0.0), T(ridizur::nan), T(ridizur::inf), T(1e30), T(-800)};
        const T x = i < 6 ? specials[i] : T((i % 19 - 9) * 0.55);
        const T y = T((i / 19 % 11 - 5) * 0.85);
        z = C(x, y);
        w = C(y, T(1.25) - x);
    }

    QORCU_HD complex_results<C> operator()(int i) const {
        using T = part_t<C>;
        namespace cmp = ridizur::cmp;
        C z, w;
        operands(i, z, w);
        C squared = z;
        squared *= squared;
        C quotient = z;
        quotient /= w;
        const C ops[22] = {z + w,          z - w,        z * w,       z / w,        z + T(2),     T(2) - z,
                           T(3) * z,       T(2) / z,     -z,          z.conj(),     cmp::exp(z),  cmp::log(z),
                           cmp::sin(z),    cmp::cos(z),  cmp::tan(z), cmp::sinh(z), cmp::cosh(z), cmp::tanh(z),
                           cmp::pow(z, w), cmp::csgn(z), squared,     quotient};
        complex_results<C> r{};
        for (int k = 0; k < 22; ++k) r.ops[k] = ops[k];
        r.reals[0] = z.arg();
        r.reals[1] = z.mag();
        int k = i;
        r.reals[2] = z[k];
        r.reals[3] = cmp::arg(w);
        r.flags = (z == w) | (z != w) << 1 | (z < w) << 2 | (z > w) << 3 | (z <= w) << 4 | (z >= w) << 5 |
                  z.isnan() << 6 | z.isinf() << 7 | z.isreal() << 8 | z.isimag() << 9 | z.iszero() << 10;
        return r;
    }

    /// A kernel's results against the host's, each complex number within units of its larger
    /// part: products and quotients (the modulus too) may be fused on the GPU; the elementary
    /// functions come from the GPU's own exp, log, sin and cos, and pow's error grows with its
    /// exponent w log z; sums, scalings, negation and conjugation round once, as on the host.
    static testing::AssertionResult close(const complex_results<C>& got, const complex_results<C>& want, int i) {
        using T = part_t<C>;
        using qorcu_test::kernel_close;
        using qorcu_test::kernel_same;
        enum kind { exact, fused, math, power };
        // In the order of ops: the four arithmetic operations, those with a scalar, -z, conj, the
        // elementary functions, pow, csgn, the compound product and quotient.
        const kind kinds[] = {exact, exact, fused, fused, exact, exact, exact, fused, exact, exact, math,
                              math,  math,  math,  math,  math,  math,  math,  power, fused, fused, fused};
        static_assert(std::size(kinds) == std::extent_v<decltype(got.ops)>, "one kind per operation");
        C z, w;
        operands(i, z, w);
        // Infinite where log z or w is not finite: only the non-finite parts must then agree.
        const double amplification = 1 + double(w.mag()) * double(ridizur::cmp::log(z).mag());
        const double power_bound = std::isfinite(amplification) ? qorcu_test::device_math_bound<T> * amplification
                                                                : std::numeric_limits<double>::infinity();
        for (int k = 0; k < 22; ++k) {
            const std::string what = "operation " + std::to_string(k);
            const double bound = kinds[k] == fused  ? qorcu_test::fused_bound<T>
                                 : kinds[k] == math ? qorcu_test::device_math_bound<T>
                                                    : power_bound;
            const testing::AssertionResult check = kinds[k] == exact
                                                       ? kernel_same<T>(what.c_str(), got.ops[k], want.ops[k])
                                                       : kernel_close<T>(what.c_str(), got.ops[k], want.ops[k], bound);
            if (!check) return check;
        }
        return qorcu_test::all_of(
            {kernel_close<T>("arg", got.reals[0], want.reals[0], qorcu_test::device_math_bound<T>),
             kernel_close<T>("mag", got.reals[1], want.reals[1], qorcu_test::fused_bound<T>),
             kernel_same<T>("z[k]", got.reals[2], want.reals[2]),
             kernel_close<T>("arg of w", got.reals[3], want.reals[3], qorcu_test::device_math_bound<T>),
             kernel_same<std::int64_t>("flags", got.flags, want.flags)});
    }
};

}  // namespace

TYPED_TEST(Complex, KernelMatchesTheHost) {
    QORCU_NEEDS_DEVICE();
    using C = TypeParam;
    constexpr int n = 19 * 11;
    qorcu_test::expect_kernel_close_to_host<complex_results<C>>(complex_operations<C>{}, n,
                                                                complex_operations<C>::close);
}
