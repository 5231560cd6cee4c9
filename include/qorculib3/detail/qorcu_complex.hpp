/// \file
/// The one definition behind cucomp128 (double) and cucomp64 (float): members, free operators,
/// accessors and elementary functions, host+GPU. Include qorcu_comp128.hpp or qorcu_comp64.hpp.
#pragma once

#include "../qorcu_constants.hpp"
#include "../qorcu_gpu.hpp"
#include "../qorcumath.hpp"

#include <type_traits>

namespace ridizur {
namespace cmp {

/// \file
/// \details Arithmetic is the plain textbook formulas, evaluated exactly as written, with no rescaling and
/// no recovery of infinities. Where this differs from std::complex, on purpose:
/// - arg() lies in [0, 2 pi] and log's branch cut runs along the positive real axis: log(-i) is
///   (3 pi / 2) i, and a point just below the positive real axis has an angle just below 2 pi;
///   std::log puts the cut on the negative real axis with angles in (-pi, pi]. pow follows log, so
///   pow(z, w) for non-integer w differs from std::pow below the real axis.
/// - mag() and abs() are sqrt(re*re + im*im), unscaled: +inf once a part passes about 1.34e154
///   (1.84e19 in single precision) and 0 when the square underflows.
/// - Division uses the squared modulus of the divisor, unguarded: a zero divisor gives NaN parts.
/// - Infinity times zero stays NaN: exp(1000 + 0i) is inf + NaN i, and the trigonometric and
///   hyperbolic functions give NaN parts once one of their exponentials overflows; std::complex
///   recovers infinities in those cases.
/// - pow with a base of modulus 0 (zero, underflowing or NaN) is 0 + 0i whatever the exponent.

namespace detail {

template <class T>
struct non_deduced {
    using type = T;
};
// A real operand whose type follows the complex one, so that z * 2 and 2.0 * z64 convert the
// real operand as a non-template operator taking const double& (or const float&) would.
template <class T>
using real_of = typename non_deduced<T>::type;

}  // namespace detail

/// Complex number {re, im} with parts of type T (double for cucomp128, float for cucomp64).
/// Index 0 of operator[] is the real part, every other index the imaginary part. Host+GPU.
template <class T>
struct basic_cucomp {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "parts are double or float");

    T re;  ///< real part, stored first
    T im;  ///< imaginary part

    /** @{ */
    /// 0 + 0i by default; a copy of z; r + 0i from a real r; re = r and im = i from two parts.
    QORCU_HD basic_cucomp() : re(0), im(0) {}
    basic_cucomp(const basic_cucomp& z) = default;
    QORCU_HD basic_cucomp(const T& r) : re(r), im(0) {}
    QORCU_HD basic_cucomp(const T& r, const T& i) : re(r), im(i) {}
    /** @} */
    ~basic_cucomp() = default;

    /** @{ */
    /// Assigns a copy of z, or the real r with imaginary part 0.
    basic_cucomp& operator=(const basic_cucomp& z) = default;
    QORCU_HD basic_cucomp& operator=(const T& r) {
        re = r;
        im = 0;
        return *this;
    }
    /** @} */

    /** @{ */
    /// Part k: re for k == 0, im for every other k. Taking the index by non-const reference picks
    /// the modifiable overload only for a modifiable int; a literal index selects the const one.
    QORCU_HD T& operator[](int& k) {
        switch (k) {
        case 0: return re;
        default: return im;
        }
    }
    QORCU_HD const T& operator[](const int& k) const {
        switch (k) {
        case 0: return re;
        default: return im;
        }
    }
    /** @} */

    /** @{ */
    /// Sum, difference and product by the textbook formulas, evaluated as written: the product
    /// is (re w.re - im w.im) + (im w.re + re w.im) i.
    QORCU_HD basic_cucomp operator+(const basic_cucomp& w) const { return {re + w.re, im + w.im}; }
    QORCU_HD basic_cucomp operator-(const basic_cucomp& w) const { return {re - w.re, im - w.im}; }
    QORCU_HD basic_cucomp operator*(const basic_cucomp& w) const {
        return {re * w.re - im * w.im, im * w.re + re * w.im};
    }
    /** @} */
    /// The plain quotient over the squared modulus of w, with no guard against its overflow or
    /// underflow: a zero w gives NaN parts.
    QORCU_HD basic_cucomp operator/(const basic_cucomp& w) const {
        const T d = w.re * w.re + w.im * w.im;
        return {(re * w.re + im * w.im) / d, (im * w.re - re * w.im) / d};
    }

    /** @{ */
    /// Exact IEEE comparisons: any test that meets a NaN is false, so != is true then. The order
    /// is lexicographic on (re, im), not by modulus.
    QORCU_HD bool operator==(const basic_cucomp& w) const { return re == w.re && im == w.im; }
    QORCU_HD bool operator!=(const basic_cucomp& w) const { return !(*this == w); }
    QORCU_HD bool operator>(const basic_cucomp& w) const { return re > w.re || (re == w.re && im > w.im); }
    QORCU_HD bool operator<(const basic_cucomp& w) const { return re < w.re || (re == w.re && im < w.im); }
    QORCU_HD bool operator>=(const basic_cucomp& w) const { return *this == w || *this > w; }
    QORCU_HD bool operator<=(const basic_cucomp& w) const { return *this == w || *this < w; }
    /** @} */

    /** @{ */
    /// True when a part is NaN (isnan) or infinite (isinf).
    QORCU_HD bool isnan() const { return ridizur::math_detail::is_nan(re) || ridizur::math_detail::is_nan(im); }
    QORCU_HD bool isinf() const {
        return ridizur::math_detail::is_infinite(re) || ridizur::math_detail::is_infinite(im);
    }
    /** @} */
    /// im == 0, true for -0 as well.
    QORCU_HD bool isreal() const { return im == 0; }
    /// re == 0, so 0 + 0i is both real and imaginary.
    QORCU_HD bool isimag() const { return re == 0; }
    /// Both parts zero, of either sign.
    QORCU_HD bool iszero() const { return re == 0 && im == 0; }

    /// Angle in [0, 2 pi] from the positive real axis; 0 when the modulus is not above 0.
    QORCU_HD T arg() const { return ridizur::math_detail::planar_angle(im, re); }
    /// sqrt(re*re + im*im), unscaled.
    QORCU_HD T mag() const { return ridizur::math_detail::real_sqrt(re * re + im * im); }
    /// The same as mag().
    QORCU_HD T abs() const { return mag(); }
    /// (re, -im): a zero imaginary part changes sign.
    QORCU_HD basic_cucomp conj() const { return {re, -im}; }

    /** @{ */
    /// Compound assignment with a complex w: the new value is formed in full before it is stored,
    /// so z *= z squares z.
    QORCU_HD basic_cucomp& operator+=(const basic_cucomp& w) { return *this = *this + w; }
    QORCU_HD basic_cucomp& operator-=(const basic_cucomp& w) { return *this = *this - w; }
    QORCU_HD basic_cucomp& operator*=(const basic_cucomp& w) { return *this = *this * w; }
    QORCU_HD basic_cucomp& operator/=(const basic_cucomp& w) { return *this = *this / w; }
    /** @} */

    /** @{ */
    /// A real operand: += and -= change the real part only, *= and /= scale both parts.
    QORCU_HD basic_cucomp& operator+=(const T& d) {
        re = re + d;
        return *this;
    }
    QORCU_HD basic_cucomp& operator-=(const T& d) {
        re = re - d;
        return *this;
    }
    QORCU_HD basic_cucomp& operator*=(const T& d) {
        re = re * d;
        im = im * d;
        return *this;
    }
    QORCU_HD basic_cucomp& operator/=(const T& d) {
        re = re / d;
        im = im / d;
        return *this;
    }
    /** @} */
};

/** @{ */
/// Complex and real operands. The complex-by-real product and quotient scale both parts; a real
/// over a complex uses the squared modulus of the complex, as the complex quotient does.
template <class T>
QORCU_HD inline basic_cucomp<T> operator+(const basic_cucomp<T>& z, const detail::real_of<T>& d) {
    return {z.re + d, z.im};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator-(const basic_cucomp<T>& z, const detail::real_of<T>& d) {
    return {z.re - d, z.im};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator*(const basic_cucomp<T>& z, const detail::real_of<T>& d) {
    return {z.re * d, z.im * d};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator/(const basic_cucomp<T>& z, const detail::real_of<T>& d) {
    return {z.re / d, z.im / d};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator+(const detail::real_of<T>& d, const basic_cucomp<T>& z) {
    return {d + z.re, z.im};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator-(const detail::real_of<T>& d, const basic_cucomp<T>& z) {
    return {d - z.re, -z.im};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator*(const detail::real_of<T>& d, const basic_cucomp<T>& z) {
    return {z.re * d, z.im * d};
}
template <class T>
QORCU_HD inline basic_cucomp<T> operator/(const detail::real_of<T>& d, const basic_cucomp<T>& z) {
    const T m2 = z.re * z.re + z.im * z.im;
    return {(z.re * d) / m2, ((-d) * z.im) / m2};
}
/** @} */

/// Both signs flipped: -(0 + 0i) is -0 - 0i.
template <class T>
QORCU_HD inline basic_cucomp<T> operator-(const basic_cucomp<T>& z) {
    return {-z.re, -z.im};
}

/** @{ */
/// Free forms of z.arg(), z.mag(), z.re, z.im and z.conj().
template <class T>
QORCU_HD inline T arg(const basic_cucomp<T>& z) {
    return z.arg();
}
template <class T>
QORCU_HD inline T abs(const basic_cucomp<T>& z) {
    return z.mag();
}
template <class T>
QORCU_HD inline T real(const basic_cucomp<T>& z) {
    return z.re;
}
template <class T>
QORCU_HD inline T imag(const basic_cucomp<T>& z) {
    return z.im;
}
template <class T>
QORCU_HD inline basic_cucomp<T> conj(const basic_cucomp<T>& z) {
    return z.conj();
}
/** @} */

// Elementary functions, written on the definitions through the complex exponential with the
// operators above (the general product and quotient even by constants such as 2i, so an
// infinite part meets a 0 and gives NaN). Real functions are the double ones for cucomp128 and
// the float ones for cucomp64.

/// e^z = e^re (cos im + i sin im), the sine and cosine from one joint evaluation.
template <class T>
QORCU_HD inline basic_cucomp<T> exp(const basic_cucomp<T>& z) {
    const T e = ridizur::math_detail::real_exp(z.re);
    T s, c;
    ridizur::math_detail::real_sincos(z.im, &s, &c);
    return {e * c, e * s};
}

/// log |z| + i angle, the angle in [0, 2 pi] (cut along the positive real axis); log(0) is
/// -inf + 0i and a NaN part gives a NaN real part with imaginary part 0. The angle is taken in
/// double precision for both types (for cucomp64 it can differ from arg() in the last bit).
template <class T>
QORCU_HD inline basic_cucomp<T> log(const basic_cucomp<T>& z) {
    const T m = ridizur::math_detail::real_sqrt(z.re * z.re + z.im * z.im);
    const T angle = static_cast<T>(ridizur::arg(static_cast<double>(z.im), static_cast<double>(z.re)));
    return {ridizur::math_detail::real_log(m), angle};
}

namespace detail {

template <class T>
QORCU_HD inline basic_cucomp<T> imaginary_unit() {
    return {0, 1};
}

template <class T>
struct exponential_pair {
    basic_cucomp<T> plus, minus;
};

// e^(iz) and e^(-iz), the two exponentials behind sin and cos.
template <class T>
QORCU_HD inline exponential_pair<T> rotated_exp(const basic_cucomp<T>& z) {
    const basic_cucomp<T> minus = cmp::exp((-imaginary_unit<T>()) * z);
    const basic_cucomp<T> plus = cmp::exp(imaginary_unit<T>() * z);
    return {plus, minus};
}

// e^z and e^-z, the two exponentials behind sinh and cosh.
template <class T>
QORCU_HD inline exponential_pair<T> real_exp_pair(const basic_cucomp<T>& z) {
    const basic_cucomp<T> minus = cmp::exp(-z);
    const basic_cucomp<T> plus = cmp::exp(z);
    return {plus, minus};
}

}  // namespace detail

/// (e^(iz) - e^(-iz)) / 2i. Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> sin(const basic_cucomp<T>& z) {
    const auto e = detail::rotated_exp(z);
    return (e.plus - e.minus) / basic_cucomp<T>(0, 2);
}
/// (e^(iz) + e^(-iz)) / 2. Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> cos(const basic_cucomp<T>& z) {
    const auto e = detail::rotated_exp(z);
    return (e.plus + e.minus) / basic_cucomp<T>(2, 0);
}
/// sin(z) / cos(z). Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> tan(const basic_cucomp<T>& z) {
    const basic_cucomp<T> u = cmp::cos(z);
    const basic_cucomp<T> v = cmp::sin(z);
    return v / u;
}
/// (e^z - e^-z) / 2. Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> sinh(const basic_cucomp<T>& z) {
    const auto e = detail::real_exp_pair(z);
    return (e.plus - e.minus) / basic_cucomp<T>(2, 0);
}
/// (e^z + e^-z) / 2. Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> cosh(const basic_cucomp<T>& z) {
    const auto e = detail::real_exp_pair(z);
    return (e.plus + e.minus) / basic_cucomp<T>(2, 0);
}
/// sinh(z) / cosh(z). Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> tanh(const basic_cucomp<T>& z) {
    const basic_cucomp<T> u = cmp::cosh(z);
    const basic_cucomp<T> v = cmp::sinh(z);
    return v / u;
}

/// exp(log(z) * w) when |z| > 0; otherwise (zero, underflowing or NaN modulus) 0 + 0i,
/// whatever w is. Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> pow(const basic_cucomp<T>& z, const basic_cucomp<T>& w) {
    if (!(z.mag() > 0)) return {};
    return cmp::exp(cmp::log(z) * w);
}

/// z / |z|, or 0 + 0i when |z| is not above 0 (also for a NaN part). Host+GPU.
template <class T>
QORCU_HD inline basic_cucomp<T> csgn(const basic_cucomp<T>& z) {
    const T m = z.mag();
    if (!(m > 0)) return {};
    return z / m;
}

}  // namespace cmp
}  // namespace ridizur
