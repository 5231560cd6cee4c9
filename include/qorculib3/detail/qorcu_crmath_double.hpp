// The double functions of qorcu_crmath.hpp: cr_log, cr_cos, cr_sincospi, cr_exp; host+GPU.
//
// One sequence of IEEE basic operations on both sides, so that host and GPU give the same bits by
// construction: on the host every operation rounds by itself (the library builds with
// -ffp-contract=off), in device code each one is an explicit round-to-nearest intrinsic, which
// nvcc never fuses. Exact products come from Veltkamp splitting and Dekker's product (no fma: the
// baseline x86-64 has none in hardware), and each function is evaluated in double-double with a
// relative error of about 2^-95 before its one final rounding, so the results are correctly
// rounded but for inputs whose exact value lies within that distance of a rounding boundary
// (there is no slower fallback for those; tools/crmath/double/ measures the outcome against MPFR).
// The coefficients are MPFR's roundings, printed by tools/crmath/double/constants.cpp.
#pragma once

#include "../qorcu_gpu.hpp"

#include <cstdint>
#include <cstring>

namespace ridizur {
namespace crmath {
namespace double_detail {

// The four rounded operations, never contracted into fused ones.
QORCU_HD inline double add(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dadd_rn(a, b);
#else
    return a + b;
#endif
}
QORCU_HD inline double sub(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dsub_rn(a, b);
#else
    return a - b;
#endif
}
QORCU_HD inline double mul(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dmul_rn(a, b);
#else
    return a * b;
#endif
}
QORCU_HD inline double div(double a, double b) {
#if QORCU_DEVICE_PASS
    return __ddiv_rn(a, b);
#else
    return a / b;
#endif
}

QORCU_HD inline std::uint64_t bits_of(double x) {
#if QORCU_DEVICE_PASS
    return static_cast<std::uint64_t>(__double_as_longlong(x));
#else
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
#endif
}
QORCU_HD inline double double_of(std::uint64_t b) {
#if QORCU_DEVICE_PASS
    return __longlong_as_double(static_cast<long long>(b));
#else
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
#endif
}

constexpr std::uint64_t sign_bit = 0x8000000000000000u;
constexpr std::uint64_t infinity_bits = 0x7FF0000000000000u;
constexpr std::uint64_t quiet_nan_bits = 0x7FF8000000000000u;
constexpr double round_to_integer = 0x1.8p52;  // (t + it) - it is t rounded to an integer, |t| < 2^51

QORCU_HD inline double abs_of(double x) { return double_of(bits_of(x) & ~sign_bit); }
QORCU_HD inline double with_sign_of(double magnitude, double sign) {
    return double_of(bits_of(magnitude) | (bits_of(sign) & sign_bit));
}
/// 2^n for n in [-1022, 1023].
QORCU_HD inline double pow2(int n) { return double_of(static_cast<std::uint64_t>(n + 1023) << 52); }
/// x 2^n in two exact steps, for n in [-2044, 2046] and a product that is normal or a multiple of
/// 2^-1074 (as the factors' own grid makes it below).
QORCU_HD inline double scale(double x, int n) { return mul(mul(x, pow2(n / 2)), pow2(n - n / 2)); }

/// hi + lo with |lo| at most half an ulp of hi.
struct dd {
    double hi, lo;
};

/// a + b exactly, for |a| >= |b| (or a zero).
QORCU_HD inline dd fast_two_sum(double a, double b) {
    const double s = add(a, b);
    return {s, sub(b, sub(s, a))};
}
/// a + b exactly, in any order of magnitude.
QORCU_HD inline dd two_sum(double a, double b) {
    const double s = add(a, b);
    const double bb = sub(s, a);
    return {s, add(sub(a, sub(s, bb)), sub(b, bb))};
}
/// a as two halves of at most 26 significant bits each (Veltkamp).
QORCU_HD inline dd split(double a) {
    const double c = mul(0x1.0000002p+27, a);
    const double hi = sub(c, sub(c, a));
    return {hi, sub(a, hi)};
}
/// a b exactly while no partial product underflows (Dekker).
QORCU_HD inline dd two_prod(double a, double b) {
    const double p = mul(a, b);
    const dd x = split(a), y = split(b);
    const double e = add(add(add(sub(mul(x.hi, y.hi), p), mul(x.hi, y.lo)), mul(x.lo, y.hi)), mul(x.lo, y.lo));
    return {p, e};
}
QORCU_HD inline dd dd_mul(dd a, dd b) {
    const dd p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, add(p.lo, add(mul(a.hi, b.lo), mul(a.lo, b.hi))));
}
/// a + b, accurate where the sum does not cancel by more than a few bits (every use here).
QORCU_HD inline dd dd_add(dd a, dd b) {
    const dd s = two_sum(a.hi, b.hi);
    return fast_two_sum(s.hi, add(s.lo, add(a.lo, b.lo)));
}
/// a / b for a double a.
QORCU_HD inline dd dd_div(double a, dd b) {
    const double q = div(a, b.hi);
    const dd p = two_prod(q, b.hi);
    const double rest = sub(sub(sub(a, p.hi), p.lo), mul(q, b.lo));  // a - p.hi is exact
    return fast_two_sum(q, div(rest, b.hi));
}

/// c0 + z (c1 + z (...)) in double: the polynomials' small high-order tails.
QORCU_HD inline double poly(double, double c) { return c; }
template <class... C>
QORCU_HD inline double poly(double z, double c0, double c1, C... c) {
    return add(c0, mul(z, poly(z, c1, c...)));
}
/// c0 + z (c1 + ... + z (c_last + z tail)) in double-double.
QORCU_HD inline dd poly_dd(dd, double tail) { return {tail, 0.0}; }
template <class... C>
QORCU_HD inline dd poly_dd(dd z, double tail, dd c0, C... c) {
    return dd_add(c0, dd_mul(z, poly_dd(z, tail, c...)));
}

/// The value 2^n (v.hi + v.lo) rounded once, for v.hi = fl(v.hi + v.lo) positive (or zero) and
/// n in [-1100, 1024]: overflow gives infinity, a subnormal result is rounded at its own grid
/// (added to 2^-1022, whose binade has the subnormals' ulp), not rounded twice.
QORCU_HD inline double scale_rounded(dd v, int n) {
    const int exponent = static_cast<int>(bits_of(v.hi) >> 52) - 1023;
    if (exponent + n >= -1022) return scale(v.hi, n);
    const double bias = pow2(-1022 - n);  // 2^-1022 before the scaling
    const dd s = two_sum(bias, v.hi);
    return scale(sub(add(s.hi, add(s.lo, v.lo)), bias), n);
}

// Scalars: device code may read constexpr variables of scalar type only.
constexpr double ln2_hi = 0x1.62e42fefa39efp-1, ln2_lo = 0x1.abc9e3b39803fp-56;
constexpr double pi_hi = 0x1.921fb54442d18p+1, pi_lo = 0x1.1a62633145c07p-53;

/// log(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, as
/// 2 s (1 + s^2/3 + s^4/5 + ...) to s^36.
QORCU_HD inline dd log_near_one(double m) {
    const dd s = dd_div(sub(m, 1.0), two_sum(m, 1.0));  // m - 1 is exact
    const dd z = dd_mul(s, s);
    const double tail = poly(z.hi, 0x1.e1e1e1e1e1e1ep-5, 0x1.af286bca1af28p-5, 0x1.8618618618618p-5,
                             0x1.642c8590b2164p-5, 0x1.47ae147ae147bp-5, 0x1.2f684bda12f68p-5, 0x1.1a7b9611a7b96p-5,
                             0x1.0842108421084p-5, 0x1.f07c1f07c1f08p-6, 0x1.d41d41d41d41dp-6, 0x1.bacf914c1badp-6);
    const dd p =
        poly_dd(z, tail, dd{1.0, 0.0}, dd{0x1.5555555555555p-2, 0x1.5555555555555p-56},
                dd{0x1.999999999999ap-3, -0x1.999999999999ap-57}, dd{0x1.2492492492492p-3, 0x1.2492492492492p-57},
                dd{0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58}, dd{0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
                dd{0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58}, dd{0x1.1111111111111p-4, 0x1.1111111111111p-60});
    const dd l = dd_mul(s, p);
    return {mul(2.0, l.hi), mul(2.0, l.lo)};
}

/// log(x) in double-double for a positive finite x.
QORCU_HD inline dd log_dd(double x) {
    std::uint64_t b = bits_of(x);
    int e = 0;
    if (b < 0x0010000000000000u) {  // subnormal: made normal exactly
        b = bits_of(mul(x, 0x1p54));
        e = -54;
    }
    e += static_cast<int>(b >> 52) - 1023;
    std::uint64_t mb = (b & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u;
    if (mb > 0x3FF6A09E667F3BCDu) {  // m > sqrt(2): halved
        mb -= 0x0010000000000000u;
        ++e;
    }
    const double ed = static_cast<double>(e);
    const dd e_ln2 = two_prod(ed, ln2_hi);
    return dd_add(fast_two_sum(e_ln2.hi, add(e_ln2.lo, mul(ed, ln2_lo))), log_near_one(double_of(mb)));
}

/// exp(r) for |r| <= log(2)/2 (a little more is fine): Taylor to r^20.
QORCU_HD inline dd exp_small(dd r) {
    const double tail = poly(r.hi, 0x1.1eed8eff8d898p-29, 0x1.6124613a86d09p-33, 0x1.93974a8c07c9dp-37,
                             0x1.ae7f3e733b81fp-41, 0x1.ae7f3e733b81fp-45, 0x1.952c77030ad4ap-49, 0x1.6827863b97d97p-53,
                             0x1.2f49b46814157p-57, 0x1.e542ba4020225p-62);
    return poly_dd(r, tail, dd{1.0, 0.0}, dd{1.0, 0.0}, dd{0.5, 0.0}, dd{0x1.5555555555555p-3, 0x1.5555555555555p-57},
                   dd{0x1.5555555555555p-5, 0x1.5555555555555p-59}, dd{0x1.1111111111111p-7, 0x1.1111111111111p-63},
                   dd{0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65}, dd{0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
                   dd{0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76}, dd{0x1.71de3a556c734p-19, -0x1.c154f8ddc6cp-73},
                   dd{0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76}, dd{0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80});
}

/// x = k log(2) + r, |r| <= log(2)/2 up to the rounding of k, for |x| <= 750: log(2) in three
/// parts, the first of 42 bits, so that k times it and x minus that product are exact.
struct exp_reduced {
    dd r;
    int k;
};
QORCU_HD inline exp_reduced exp_reduce(double x) {
    const double k = sub(add(mul(x, 0x1.71547652b82fep+0), round_to_integer), round_to_integer);
    const double r0 = sub(x, mul(k, 0x1.62e42fefa38p-1));
    const dd p1 = two_prod(k, 0x1.ef35793c7673p-45);
    const dd r = two_sum(r0, -p1.hi);
    return {fast_two_sum(r.hi, sub(sub(r.lo, p1.lo), mul(k, 0x1.f97b57a079a19p-103))), static_cast<int>(k)};
}

/// sin(u) - u and cos(u) - 1 share z = u^2; |u| <= pi/4 (a little more is fine), Taylor to u^25
/// and u^24.
QORCU_HD inline dd sin_small(dd u, dd z) {
    const double tail = poly(z.hi, 0x1.952c77030ad4ap-49, -0x1.2f49b46814157p-57, 0x1.71b8ef6dcf572p-66,
                             -0x1.761b41316381ap-75, 0x1.3f3ccdd165fa9p-84);
    const dd s =
        poly_dd(z, tail, dd{-0x1.5555555555555p-3, -0x1.5555555555555p-57},
                dd{0x1.1111111111111p-7, 0x1.1111111111111p-63}, dd{-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},
                dd{0x1.71de3a556c734p-19, -0x1.c154f8ddc6cp-73}, dd{-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},
                dd{0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87}, dd{-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97});
    return dd_add(u, dd_mul(dd_mul(u, z), s));
}
QORCU_HD inline dd cos_small(dd z) {
    const double tail = poly(z.hi, 0x1.ae7f3e733b81fp-45, -0x1.6827863b97d97p-53, 0x1.e542ba4020225p-62,
                             -0x1.0ce396db7f853p-70, 0x1.f2cf01972f578p-80);
    const dd c =
        poly_dd(z, tail, dd{-0.5, 0.0}, dd{0x1.5555555555555p-5, 0x1.5555555555555p-59},
                dd{-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65}, dd{0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
                dd{-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76}, dd{0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
                dd{-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92});
    return dd_add(dd{1.0, 0.0}, dd_mul(z, c));
}

/// x = k pi/2 + r for |x| <= 2^20 pi (Cody-Waite): pi/2 in four parts, the first two of 31 bits,
/// so that k times them (|k| <= 2^21 + 1) and x minus the first product are exact, the third
/// multiplied exactly, the fourth rounded; r comes out to about 2^-146 absolute.
struct cos_reduced {
    dd r;
    int k;
};
QORCU_HD inline cos_reduced cos_reduce(double x) {
    const double k = sub(add(mul(x, 0x1.45f306dc9c883p-1), round_to_integer), round_to_integer);
    const dd a = two_sum(sub(x, mul(k, 0x1.921fb544p+0)), -mul(k, 0x1.0b4611a8p-34));
    const dd p2 = two_prod(k, -0x1.d9cceba3f91f2p-66);
    const dd b = two_sum(a.hi, -p2.hi);
    const double low = sub(sub(add(a.lo, b.lo), p2.lo), mul(k, 0x1.a252049c1114dp-120));
    return {two_sum(b.hi, low), static_cast<int>(k)};
}

/// pi f in double-double.
QORCU_HD inline dd pi_times(double f) {
    const dd p = two_prod(f, pi_hi);
    return fast_two_sum(p.hi, add(p.lo, mul(f, pi_lo)));
}

QORCU_HD inline dd negated(dd a) { return {-a.hi, -a.lo}; }

/// cos(x) in double-double for |x| <= 2^20 pi.
QORCU_HD inline dd cos_dd(double x) {
    const cos_reduced red = cos_reduce(x);
    const dd z = dd_mul(red.r, red.r);
    switch (red.k & 3) {
    case 0: return cos_small(z);
    case 1: return negated(sin_small(red.r, z));
    case 2: return negated(cos_small(z));
    default: return sin_small(red.r, z);
    }
}

/// sin(pi x) and cos(pi x) in double-double for a finite x; sin(pi f) below 2^-900 pi comes rounded
/// once (with a zero low part), cos(pi f) is then 1.
QORCU_HD inline void sincospi_dd(double x, dd* s, dd* c) {
    // y = x modulo 8 (x is an even integer from 2^53 on), then y = n/2 + f with |f| <= 1/4.
    const double y = abs_of(x) >= 0x1p53 ? 0.0 : sub(x, sub(add(x, 0x1.8p55), 0x1.8p55));
    const double n = sub(add(mul(y, 2.0), round_to_integer), round_to_integer);
    const double f = sub(y, mul(n, 0.5));
    dd sf = {0.0, 0.0}, cf = {1.0, 0.0};  // sin(pi f), cos(pi f)
    if (abs_of(f) < 0x1p-900) {           // scaled, so that no partial product underflows
        sf.hi = with_sign_of(scale_rounded(pi_times(mul(abs_of(f), 0x1p200)), -200), f);
    } else {
        const dd u = pi_times(f);
        const dd z = dd_mul(u, u);
        sf = sin_small(u, z);
        cf = cos_small(z);
    }
    switch (static_cast<int>(n) & 3) {
    case 0: *s = sf, *c = cf; break;
    case 1: *s = cf, *c = negated(sf); break;
    case 2: *s = negated(sf), *c = negated(cf); break;
    default: *s = negated(cf), *c = sf; break;
    }
}

}  // namespace double_detail

/// log(x) in double: correctly rounded in round-to-nearest but for inputs within about 2^-95 of a
/// rounding boundary (at most 1 ulp everywhere); subnormals included, log(+-0) = -inf, negative
/// x gives NaN, +inf and NaN propagate; host+GPU, the same bits on both.
QORCU_HD inline double cr_log(double x) {
    using namespace double_detail;
    if (!(x > 0.0)) return x == 0.0 ? -double_of(infinity_bits) : x != x ? add(x, x) : double_of(quiet_nan_bits);
    if (bits_of(x) >= infinity_bits) return x;
    return log_dd(x).hi;
}

/// cos(x) in double, to the same accuracy as cr_log, for |x| <= 2^20 pi (the xoroshiro normals
/// pass angles in [0, 2 pi]); beyond that and for infinities the result is NaN, as for NaN;
/// host+GPU, the same bits on both.
QORCU_HD inline double cr_cos(double x) {
    using namespace double_detail;
    if (!(abs_of(x) <= 0x1.921fb54442d18p+21)) return x != x ? add(x, x) : double_of(quiet_nan_bits);
    return cos_dd(x).hi;
}

/// sin(pi x) and cos(pi x) in double, pi x taken exactly, to the same accuracy as cr_log, for
/// every finite x (x reduced modulo 2 exactly); sin(pi n) is a zero of the sign of n, cos(pi (n +
/// 1/2)) is +0, infinities and NaN give NaN; host+GPU, the same bits on both.
QORCU_HD inline void cr_sincospi(double x, double* s, double* c) {
    using namespace double_detail;
    if (!(abs_of(x) < double_of(infinity_bits))) {
        *s = *c = sub(x, x);
        return;
    }
    dd sv, cv;
    sincospi_dd(x, &sv, &cv);
    *s = sv.hi == 0.0 ? mul(x, 0.0) : sv.hi;
    *c = add(cv.hi, 0.0);  // -0 becomes +0
}

/// exp(x) in double, to the same accuracy as cr_log, for every x: overflow gives +inf, results
/// below 2^-1022 are rounded once at the subnormals' grid (0 below half the least one), NaN
/// propagates; host+GPU, the same bits on both.
QORCU_HD inline double cr_exp(double x) {
    using namespace double_detail;
    if (!(x > -750.0)) return x != x ? add(x, x) : 0.0;
    if (x > 710.0) return double_of(infinity_bits);
    const exp_reduced red = exp_reduce(x);
    return scale_rounded(exp_small(red.r), red.k);
}

}  // namespace crmath
}  // namespace ridizur
