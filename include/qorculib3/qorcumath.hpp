/// \file
/// Scalar math helpers: non-negative modulo, integer division (the floor except at exact multiples), NaN-tolerant min/max, planar angle, azimuth and elevation.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include <math.h>

#include <type_traits>

namespace ridizur {

// Names here (fabs, mod, min, max, arg) shadow C math inside ridizur: call the C functions with
// global scope (::sqrt, ::atan2f), never unqualified.

namespace math_detail {

// One spelling of each real function for double and float, so that code written once for both
// precisions calls the double function on doubles and the float function on floats.
QORCU_HD inline double real_sqrt(const double& x) { return ::sqrt(x); }
QORCU_HD inline float real_sqrt(const float& x) { return ::sqrtf(x); }
QORCU_HD inline double real_exp(const double& x) { return ::exp(x); }
QORCU_HD inline float real_exp(const float& x) { return ::expf(x); }
QORCU_HD inline double real_log(const double& x) { return ::log(x); }
QORCU_HD inline float real_log(const float& x) { return ::logf(x); }
QORCU_HD inline double real_atan(const double& x) { return ::atan(x); }
QORCU_HD inline float real_atan(const float& x) { return ::atanf(x); }
QORCU_HD inline void real_sincos(const double& x, double* s, double* c) { ::sincos(x, s, c); }
QORCU_HD inline void real_sincos(const float& x, float* s, float* c) { ::sincosf(x, s, c); }

template <class T>
QORCU_HD inline bool is_nan(const T& x) {
    return x != x;
}
template <class T>
QORCU_HD inline bool is_infinite(const T& x) {
    return x == T(inf) || x == -T(inf);
}

// Floating-point remainder with the sign of x.
QORCU_HD inline double truncated_remainder(const double& x, const double& n) { return ::fmod(x, n); }
QORCU_HD inline float truncated_remainder(const float& x, const float& n) { return ::fmodf(x, n); }

/// Integer remainder with the sign of x, defined for every pair: x when n == 0 (so that
/// x == truediv(x, 0) * 0 + mod(x, 0)), and 0 when n == -1, where x % -1 overflows for the most
/// negative x.
template <class S>
QORCU_HD inline S truncated_remainder(const S& x, const S& n) {
    if (n == 0) return x;
    if (n == -1) return 0;
    return x % n;
}

template <class S>
struct integer_range {
    static constexpr S max = static_cast<S>(static_cast<std::make_unsigned_t<S>>(-1) >> 1);
    static constexpr S lowest = -max - 1;
};

template <class T>
QORCU_HD inline T mod(const T& x, const T& n) {
    const T r = truncated_remainder(x, n);
    if (!(r < 0)) return r;
    if constexpr (std::is_integral_v<T>) {
        // With a negative n the rule adds n to a negative remainder, which can fall below the
        // range of T (n below half the most negative value): such results saturate at it.
        if (n < 0 && r < integer_range<T>::lowest - n) return integer_range<T>::lowest;
    }
    return r + n;
}

template <class S>
QORCU_HD inline S truediv(const S& x, const S& y) {
    using U = std::make_unsigned_t<S>;
    if (y == 0) return 0;
    // Magnitudes in unsigned arithmetic, exact also for the most negative value.
    const U ax = x < 0 ? U(0) - U(x) : U(x);
    const U ay = y < 0 ? U(0) - U(y) : U(y);
    const U q = ax / ay;
    const U max = U(integer_range<S>::max);
    if ((x < 0) == (y < 0)) return q > max ? integer_range<S>::max : S(q);
    // Opposite signs: -(q) - 1, also at exact multiples. q == max + 1 only for the most
    // negative x over 1, whose result lies below the range: it saturates.
    return q > max ? integer_range<S>::lowest : -S(q) - 1;
}

template <class T>
QORCU_HD inline void get_azel(const T& x, const T& y, const T& z, T& az, T& el);

}  // namespace math_detail

static_assert(sizeof(long) == 8, "the 64-bit overloads take long");

/// |x| as -x for x < 0, else x: -0 stays -0 and a NaN is returned unchanged. Host+GPU.
QORCU_HD inline double dabs(const double& x) { return x < 0 ? -x : x; }
/// |x| in single precision, as dabs. Host+GPU.
QORCU_HD inline float fabs(const float& x) { return x < 0 ? -x : x; }

/// Remainder of x / n with the sign of x (fmod), plus n when negative: in [0, n) for n > 0,
/// except that a tiny negative remainder plus n can round to n itself; for n < 0 a negative
/// remainder still gets n added (mod(-1, -3) == -4). mod(x, 0) is NaN. Host+GPU.
QORCU_HD inline double mod(const double& x, const double& n) { return math_detail::mod(x, n); }
/// mod in single precision (fmodf). Host+GPU.
QORCU_HD inline float mod(const float& x, const float& n) { return math_detail::mod(x, n); }
/// mod on int by the same rule. Defined for every pair: mod(x, 0) == x, mod(x, -1) == 0 (also
/// for the most negative x), and a result below the range of int (a negative remainder plus a
/// divisor under half the most negative value) saturates at the most negative int. Host+GPU.
QORCU_HD inline int mod(const int& x, const int& n) { return math_detail::mod(x, n); }
/// mod on 64-bit values, the same rule and the same defined results as for int. Host+GPU.
QORCU_HD inline long mod(const long& x, const long& n) { return math_detail::mod(x, n); }

/// Division rounding toward minus infinity except at exact multiples: the truncated quotient
/// when x and y have the same sign (x >= 0, y > 0 or x < 0, y < 0), else -(|x| / |y|) - 1, so
/// truediv(-6, 3) == -3 and truediv(0, -3) == -1 while truediv(-7, 3) == -3. truediv(x, 0) == 0.
/// Results outside the range of int saturate: truediv(INT_MIN, -1) == INT_MAX and
/// truediv(INT_MIN, 1) == INT_MIN; every other pair has its result in range. Host+GPU.
QORCU_HD inline int truediv(const int& x, const int& y) { return math_detail::truediv(x, y); }
/// truediv on 64-bit values, with the same rule and the same saturation. Host+GPU.
QORCU_HD inline long truediv(const long& x, const long& y) { return math_detail::truediv(x, y); }

/// The smaller of a and b ignoring a NaN operand: b when a is NaN, a when b is NaN, else b
/// when a > b, else a (so min(+0, -0) == +0, the first). For double and float. Host+GPU.
template <class T>
QORCU_HD inline T min(const T& a, const T& b) {
    static_assert(std::is_floating_point_v<T>, "ridizur::min is for double and float");
    if (math_detail::is_nan(a)) return b;
    if (math_detail::is_nan(b)) return a;
    return a > b ? b : a;
}

/// The larger of a and b ignoring a NaN operand: a when a > b, else b (so max(+0, -0) == -0,
/// the second). For double and float. Host+GPU.
template <class T>
QORCU_HD inline T max(const T& a, const T& b) {
    static_assert(std::is_floating_point_v<T>, "ridizur::max is for double and float");
    if (math_detail::is_nan(a)) return b;
    if (math_detail::is_nan(b)) return a;
    return a > b ? a : b;
}

/// Angle of the point (b, a) (a the ordinate) in [0, 2 pi]: atan2(a, b) plus 2 pi when
/// negative (a tiny negative angle becomes exactly 2 pi; arg(-0, 1) is -0), and 0 when
/// sqrt(a*a + b*b) is not above 0 (origin, underflow, NaN). Host+GPU.
QORCU_HD inline double arg(const double& a, const double& b) {
    const double m = ::sqrt(a * a + b * b);
    if (!(m > 0)) return 0;
    const double t = ::atan2(a, b);
    return t < 0 ? t + 2 * pi : t;
}

/// arg with the modulus, its test and atan2 in single precision; a negative angle is widened
/// and raised by the double 2 pi, and the result is returned as a double. Host+GPU.
QORCU_HD inline double argf(const float& a, const float& b) {
    const float m = ::sqrtf(a * a + b * b);
    if (!(m > 0)) return 0;
    const double t = ::atan2f(a, b);
    return t < 0 ? t + 2 * pi : t;
}

/// Azimuth in [0, 2 pi] (from the +y axis toward +x, arg(x, y)) and elevation in
/// [-pi/2, pi/2] (atan(z / horizontal length)) of (x, y, z). A vertical vector has azimuth 0
/// and elevation +-pi/2 (-pi/2 unless z > 0); the zero vector or a NaN coordinate gives (0, 0).
/// Each result is stored only through a non-null pointer. Host+GPU.
QORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
    double a, e;
    math_detail::get_azel(x, y, z, a, e);
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}

/// get_azel storing both results. Host+GPU.
QORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
    math_detail::get_azel(x, y, z, az, el);
}

/// get_azel in single precision: sums, square roots and tests in float, azimuth argf(x, y)
/// narrowed to float, elevation atanf, +-pif/2 for a vertical vector. Host+GPU.
QORCU_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
    math_detail::get_azel(x, y, z, az, el);
}

/// Prints "pi = 3.1415926535897936" (the library's pi, one ulp above the nearest double). Host only.
void test_qorcumath1();

namespace math_detail {

// The planar angle at the precision of its arguments: arg for double, argf narrowed for float.
QORCU_HD inline double planar_angle(const double& a, const double& b) { return arg(a, b); }
QORCU_HD inline float planar_angle(const float& a, const float& b) { return static_cast<float>(argf(a, b)); }

// Both results are computed before either is stored, so outputs may alias inputs.
template <class T>
QORCU_HD inline void get_azel(const T& x, const T& y, const T& z, T& az, T& el) {
    T a = 0, e = 0;
    const T r = real_sqrt(x * x + y * y + z * z);
    const T h = real_sqrt(x * x + y * y);
    // r not above 0 (zero vector, an underflowing sum, a NaN coordinate) leaves (0, 0).
    if (r > 0 && h > 0) {
        a = planar_angle(x, y);
        e = real_atan(z / h);
    } else if (r > 0) {
        // vertical: pi / 2 in the precision of T, 1.5707963267948968 or 1.5707964f
        const T half_pi = std::is_same_v<T, float> ? T(pif / 2) : T(pi / 2);
        e = z > 0 ? half_pi : -half_pi;
    }
    az = a;
    el = e;
}

}  // namespace math_detail

}  // namespace ridizur
