// The device path of cr_logf, cr_sincosf and cr_expf: float arithmetic only, no double (consumer
// GPUs run double at 1/64 the rate), built on fused multiply-adds (`__fmaf_rn` on a GPU, std::fma
// on the host that proves it). Each evaluates in float-float (a float and the float nearest the
// rest) to about 2^-40 of the result and returns false where that is too near a float midpoint to
// round with certainty (Ziv's test); the caller then takes the double evaluation, out of line.
// Both are correctly rounded, so their bits are the same: tools/crmath/float/
// prove_crmath_float_fma.cpp compares this code with the double one over every input; the
// constants come from tools/crmath/float/make_tables.py.
#pragma once

#include "qorcu_crmath_float.hpp"

#include <cmath>
#include <cstdint>

namespace ridizur {
namespace crmath {
namespace float_detail {

// Negating a float only flips its sign bit, so the difference has the one rounding of fadd and no
// second one. The error-free sums below depend on that: each of their subtractions must be a
// single correctly rounded operation.
QORCU_HD inline float fsub(float a, float b) { return fadd(a, -b); }

// Clears the sign bit and leaves exponent and fraction alone, so the result is exact and -0
// becomes +0. The evaluations use it to turn a relative error into the nonnegative bound that
// rounds_surely needs.
QORCU_HD inline float magnitude(float x) { return float_of_bits(bits_of(x) & 0x7fffffffu); }

/// hi + lo, |lo| about hi's last place or below.
struct float_pair {
    // The leading part, which already carries nearly all of the value. It comes first because the
    // tables and the returns below fill the pair by position, as {hi, lo}.
    float hi;
    // The correction to add to hi, of either sign: the third entry of the log table has a positive
    // hi and a negative lo. The pair stands for the unrounded sum, so adding the two in float just
    // gives hi back or a neighbour of it and loses the extra digits.
    float lo;
};

/// a + b exactly (Knuth).
QORCU_HD inline float_pair two_sum(float a, float b) {
    // bb is the part of b that really arrived in s. The two operands may come in any order of
    // size, which is what the extra operations pay for compared with fast_two_sum.
    const float s = fadd(a, b), bb = fsub(s, a);
    // a - (s - bb) is what a lost and b - bb what b lost, and together they are the rounding error
    // of s. With a = 2^-30 and b = 1, s and bb are 1, so a lost all of its 2^-30 and the pair is
    // {1, 2^-30}. In real arithmetic the second member is 0, so these operations must not be
    // reassociated or simplified.
    return {s, fadd(fsub(a, fsub(s, bb)), fsub(b, bb))};
}

/// a + b exactly where a is 0 or |a| >= |b| (Dekker).
QORCU_HD inline float_pair fast_two_sum(float a, float b) {
    // Half the work of two_sum, paid for by the condition on the order of the operands. Nothing
    // checks that condition, so each call has to have a reason why its first operand is 0 or the
    // larger.
    const float s = fadd(a, b);
    // s - a is the part of b that reached s, and b minus it is the part that was lost. With a = 1
    // and b = 2^-30 this gives {1, 2^-30}. With the operands swapped, s - a rounds to 1, the
    // second member becomes 0 and the 2^-30 is gone without a sign. For a = 0 the pair is {b, 0}.
    return {s, fsub(b, fsub(s, a))};
}

/// a b exactly (away from underflow).
QORCU_HD inline float_pair two_product(float a, float b) {
    // The rounded product. Its rounding error is itself a float as long as it does not fall below
    // the smallest exponent, which is why one more operation can recover it.
    const float p = fmul(a, b);
    // The fma forms a b - p from the unrounded product, so it yields exactly what rounding
    // dropped. For a = b = 1 + 2^-12 the product is 1 + 2^-11 + 2^-24, p is 1 + 2^-11 and the
    // second member is 2^-24. A separate multiply and subtract would give p - p = 0 instead.
    return {p, fma_rn(a, b, -p)};
}

/// Ziv's test: hi + lo rounded to float, where the exact value lies within error of hi + lo and
/// both ends of that interval round alike; false otherwise.
QORCU_HD inline bool rounds_surely(float hi, float lo, float error, float* result) {
    // The error is joined to lo first, where it is still large enough to count; added to hi
    // directly it would be rounded away. It must be nonnegative and must cover every rounding and
    // every dropped term on the way to hi and lo, since nothing here can detect a bound that is
    // too small.
    const float up = fadd(hi, fadd(lo, error)), down = fadd(hi, fsub(lo, error));
    *result = up;
    // With hi = 1 and error = 2^-38, lo = 2^-26 gives 1 at both ends and true. With lo = 2^-24,
    // halfway to the next float, the ends give 1 + 2^-23 and 1, so the answer is false. A NaN
    // compares unequal to itself and gives false too. The result has been written in either case
    // and means something only when true is returned.
    return up == down;
}

/// c[0] + t (c[1] + t (c[2] + ...)) in float.
template <int N>
QORCU_HD inline float horner_float(const float (&c)[N], float t) {
    // N is deduced from the array, so the degree follows the coefficient list. With N = 1 the loop
    // does not run and the constant is returned.
    float p = c[N - 1];
    // Each step rounds once, in the fma. The coefficient c[0] goes in last, so the errors of the
    // earlier steps are scaled down by powers of the small t and the final rounding dominates. The
    // index has to be signed for the test i >= 0 to end the loop.
    for (int i = N - 2; i >= 0; --i) p = fma_rn(p, t, c[i]);
    // A plain float with a relative error of roughly 2^-24. The callers multiply it by a third or
    // fourth power of a small argument, which makes that error small against the final result.
    return p;
}

// log ----------------------------------------------------------------------------------------

/// -log of log_inverse(bucket) in float-float; the last is log(2) as in logf_in_float.
QORCU_HD inline float_pair minus_log_inverse_pair(int bucket) {
    // The entries rise from 0 to log(2) and none is negative, which the order of the sums in
    // logf_in_float relies on. The first is exactly 0 and the last has the same bits as ln2 there,
    // so that for arguments close to 1 the table value and e log(2) cancel to exactly 0 and leave
    // just the small log1p part.
    static constexpr float_pair table[128] = {{0x0.0p+0f, 0x0.0p+0f},
                                              {0x1.7dc49e0000000p-7f, 0x1.e042b80000000p-33f},
                                              {0x1.3cea5e0000000p-6f, -0x1.72b4700000000p-35f},
                                              {0x1.b9fc0a0000000p-6f, 0x1.f5f2340000000p-31f},
                                              {0x1.1b0d900000000p-5f, 0x1.247b320000000p-30f},
                                              {0x1.58a5b60000000p-5f, -0x1.06e3640000000p-30f},
                                              {0x1.95c8360000000p-5f, 0x1.991c7e0000000p-30f},
                                              {0x1.d276b20000000p-5f, 0x1.6d85ae0000000p-32f},
                                              {0x1.0759820000000p-4f, 0x1.26391c0000000p-30f},
                                              {0x1.253f620000000p-4f, -0x1.bebd7c0000000p-29f},
                                              {0x1.42edce0000000p-4f, -0x1.966e440000000p-30f},
                                              {0x1.60658a0000000p-4f, 0x1.a6ea180000000p-29f},
                                              {0x1.7da76a0000000p-4f, -0x1.f09da60000000p-29f},
                                              {0x1.9ab4220000000p-4f, 0x1.480cec0000000p-30f},
                                              {0x1.b78c7e0000000p-4f, -0x1.a9e24a0000000p-29f},
                                              {0x1.d4313a0000000p-4f, 0x1.2d966c0000000p-29f},
                                              {0x1.f0a3040000000p-4f, -0x1.bba74e0000000p-30f},
                                              {0x1.0671500000000p-3f, -0x1.86b4d20000000p-28f},
                                              {0x1.14785c0000000p-3f, 0x1.b9d0b00000000p-29f},
                                              {0x1.2266f40000000p-3f, -0x1.aeb4a60000000p-28f},
                                              {0x1.303d740000000p-3f, 0x1.8c8ffc0000000p-28f},
                                              {0x1.3dfc2c0000000p-3f, 0x1.3663160000000p-30f},
                                              {0x1.4ba3720000000p-3f, 0x1.a6957c0000000p-29f},
                                              {0x1.59338a0000000p-3f, -0x1.2cfbee0000000p-28f},
                                              {0x1.66acd40000000p-3f, 0x1.cab5440000000p-33f},
                                              {0x1.740f940000000p-3f, -0x1.fe422c0000000p-34f},
                                              {0x1.815c060000000p-3f, -0x1.8f2a000000000p-29f},
                                              {0x1.8e92900000000p-3f, 0x1.4436a20000000p-30f},
                                              {0x1.9bb3660000000p-3f, -0x1.70408e0000000p-28f},
                                              {0x1.a8bece0000000p-3f, -0x1.efa1c80000000p-32f},
                                              {0x1.b5b5180000000p-3f, -0x1.7e094a0000000p-28f},
                                              {0x1.c296880000000p-3f, 0x1.21831a0000000p-28f},
                                              {0x1.cf635a0000000p-3f, -0x1.bec7420000000p-28f},
                                              {0x1.dc1bce0000000p-3f, -0x1.aa09ba0000000p-30f},
                                              {0x1.e8c0260000000p-3f, -0x1.eab4b40000000p-28f},
                                              {0x1.f550a00000000p-3f, 0x1.d96f6a0000000p-28f},
                                              {0x1.00e6c40000000p-2f, -0x1.d4abf80000000p-28f},
                                              {0x1.071b860000000p-2f, 0x1.9ab21a0000000p-31f},
                                              {0x1.0d46b40000000p-2f, -0x1.32a4580000000p-29f},
                                              {0x1.1368700000000p-2f, -0x1.7b15d40000000p-28f},
                                              {0x1.1980d40000000p-2f, -0x1.757b920000000p-27f},
                                              {0x1.1f8ffa0000000p-2f, 0x1.24517a0000000p-29f},
                                              {0x1.2596020000000p-2f, -0x1.c411380000000p-27f},
                                              {0x1.2b93020000000p-2f, -0x1.90ec5a0000000p-27f},
                                              {0x1.31871a0000000p-2f, 0x1.0510640000000p-28f},
                                              {0x1.3772680000000p-2f, 0x1.3fec320000000p-29f},
                                              {0x1.3d54f80000000p-2f, -0x1.7e08e40000000p-30f},
                                              {0x1.432ef20000000p-2f, 0x1.f09d020000000p-27f},
                                              {0x1.4900680000000p-2f, 0x1.d8013a0000000p-27f},
                                              {0x1.4ec9760000000p-2f, -0x1.f7ff620000000p-28f},
                                              {0x1.548a2a0000000p-2f, 0x1.4dba4c0000000p-27f},
                                              {0x1.5a42ac0000000p-2f, 0x1.9a67f20000000p-29f},
                                              {0x1.5ff3080000000p-2f, 0x1.d4f27c0000000p-27f},
                                              {0x1.659b560000000p-2f, 0x1.c1f0fa0000000p-29f},
                                              {0x1.6b3bb00000000p-2f, 0x1.6d65100000000p-28f},
                                              {0x1.70d4300000000p-2f, -0x1.d0edba0000000p-27f},
                                              {0x1.7664e00000000p-2f, -0x1.a312160000000p-29f},
                                              {0x1.7bede20000000p-2f, 0x1.f7afc40000000p-30f},
                                              {0x1.816f400000000p-2f, -0x1.37cad80000000p-28f},
                                              {0x1.86e91a0000000p-2f, 0x1.6cc2e80000000p-28f},
                                              {0x1.8c5b7e0000000p-2f, -0x1.49d2dc0000000p-28f},
                                              {0x1.91c67c0000000p-2f, -0x1.74af660000000p-31f},
                                              {0x1.972a340000000p-2f, 0x1.44d4560000000p-28f},
                                              {0x1.9c86b00000000p-2f, -0x1.b47ef40000000p-27f},
                                              {0x1.a1dc080000000p-2f, -0x1.ba919a0000000p-28f},
                                              {0x1.a72a480000000p-2f, -0x1.7509840000000p-28f},
                                              {0x1.ac718c0000000p-2f, 0x1.662c3a0000000p-28f},
                                              {0x1.b1b1e20000000p-2f, -0x1.1040740000000p-27f},
                                              {0x1.b6eb5a0000000p-2f, -0x1.90c3280000000p-28f},
                                              {0x1.bc1e080000000p-2f, 0x1.e6d6860000000p-29f},
                                              {0x1.c14a020000000p-2f, -0x1.4a83f20000000p-28f},
                                              {0x1.c66f4e0000000p-2f, 0x1.47ee000000000p-27f},
                                              {0x1.cb8e040000000p-2f, 0x1.f9af5a0000000p-27f},
                                              {0x1.d0a63c0000000p-2f, -0x1.19bc340000000p-27f},
                                              {0x1.d5b7f60000000p-2f, 0x1.4c58d20000000p-27f},
                                              {0x1.dac3560000000p-2f, -0x1.b274d60000000p-27f},
                                              {0x1.dfc8560000000p-2f, 0x1.28dab80000000p-27f},
                                              {0x1.e4c71c0000000p-2f, -0x1.e2f1200000000p-27f},
                                              {0x1.e9bfa40000000p-2f, -0x1.14f3c00000000p-27f},
                                              {0x1.eeb20c0000000p-2f, -0x1.ffe4400000000p-27f},
                                              {0x1.f39e5a0000000p-2f, 0x1.0047980000000p-28f},
                                              {0x1.f884a00000000p-2f, 0x1.b7d3da0000000p-27f},
                                              {0x1.fd64f00000000p-2f, -0x1.b93d500000000p-27f},
                                              {0x1.011fac0000000p-1f, -0x1.ef400e0000000p-26f},
                                              {0x1.0389f00000000p-1f, 0x1.4b98d00000000p-27f},
                                              {0x1.05f14e0000000p-1f, -0x1.8f374c0000000p-26f},
                                              {0x1.0855c80000000p-1f, -0x1.ca5d780000000p-28f},
                                              {0x1.0ab76e0000000p-1f, -0x1.e23d660000000p-26f},
                                              {0x1.0d163e0000000p-1f, -0x1.fcc5280000000p-26f},
                                              {0x1.0f72420000000p-1f, -0x1.64b6820000000p-29f},
                                              {0x1.11cb840000000p-1f, -0x1.ff06600000000p-26f},
                                              {0x1.1422000000000p-1f, 0x1.d887aa0000000p-26f},
                                              {0x1.1675ca0000000p-1f, 0x1.12e9840000000p-27f},
                                              {0x1.18c6e00000000p-1f, 0x1.9ae7840000000p-28f},
                                              {0x1.1b154a0000000p-1f, 0x1.ffb4540000000p-26f},
                                              {0x1.1d61100000000p-1f, -0x1.0624000000000p-27f},
                                              {0x1.1faa340000000p-1f, -0x1.063dac0000000p-27f},
                                              {0x1.21f0c00000000p-1f, 0x1.05beec0000000p-29f},
                                              {0x1.2434b60000000p-1f, 0x1.f907260000000p-26f},
                                              {0x1.26761e0000000p-1f, 0x1.0a861e0000000p-26f},
                                              {0x1.28b5000000000p-1f, 0x1.ed81e00000000p-27f},
                                              {0x1.2af1600000000p-1f, -0x1.7cdfa80000000p-28f},
                                              {0x1.2d2b400000000p-1f, -0x1.7448d80000000p-27f},
                                              {0x1.2f62aa0000000p-1f, 0x1.ec25520000000p-27f},
                                              {0x1.3197a00000000p-1f, 0x1.21ff9c0000000p-27f},
                                              {0x1.33ca2c0000000p-1f, 0x1.65132a0000000p-30f},
                                              {0x1.35fa4e0000000p-1f, 0x1.336ea20000000p-29f},
                                              {0x1.38280e0000000p-1f, 0x1.5c3cc60000000p-28f},
                                              {0x1.3a53740000000p-1f, 0x1.77af7e0000000p-27f},
                                              {0x1.3c7c820000000p-1f, -0x1.e2337c0000000p-27f},
                                              {0x1.3ea33a0000000p-1f, 0x1.7acbd80000000p-27f},
                                              {0x1.40c7a40000000p-1f, -0x1.af918a0000000p-28f},
                                              {0x1.42e9c60000000p-1f, 0x1.43f0180000000p-26f},
                                              {0x1.4509a40000000p-1f, 0x1.cceec20000000p-27f},
                                              {0x1.4727420000000p-1f, 0x1.6a75560000000p-26f},
                                              {0x1.4942a80000000p-1f, -0x1.dfa07e0000000p-26f},
                                              {0x1.4b5bd80000000p-1f, -0x1.4523b20000000p-26f},
                                              {0x1.4d72d20000000p-1f, -0x1.180bd20000000p-31f},
                                              {0x1.4f87a40000000p-1f, 0x1.8604de0000000p-26f},
                                              {0x1.519a4a0000000p-1f, 0x1.0f468a0000000p-26f},
                                              {0x1.53aad20000000p-1f, -0x1.d999200000000p-27f},
                                              {0x1.55b9340000000p-1f, 0x1.ba817a0000000p-26f},
                                              {0x1.57c5800000000p-1f, -0x1.7d21ce0000000p-26f},
                                              {0x1.59cfb40000000p-1f, -0x1.228bbc0000000p-28f},
                                              {0x1.5bd7d20000000p-1f, 0x1.38e3bc0000000p-32f},
                                              {0x1.5ddde60000000p-1f, -0x1.fd6cdc0000000p-26f},
                                              {0x1.5fe1ec0000000p-1f, 0x1.e462480000000p-27f},
                                              {0x1.62e4300000000p-1f, -0x1.05c6100000000p-29f}};
    // There is no range check: bucket has to be in [0, 128). It must also be the same bucket that
    // picked log_inverse, because the two tables are two views of one number and a mismatch would
    // give a wrong logarithm that still passes the rounding test.
    return table[bucket];
}

/// log(x) for positive finite x, x = 2^e m, r = log_inverse(bucket) near 1/m:
/// log(x) = e log(2) - log(r) + log1p(z), z = m r - 1 exact in float-float (|z| < 2^-7), the
/// terms to z^2 in float-float, the rest of log1p in float.
QORCU_HD inline bool logf_in_float(float x, float* result) {
    // log(2) as the nearest float and the rest. Both parts have to equal the last entry of
    // minus_log_inverse_pair bit for bit, or the cancellation for e = -1 would leave a residue in
    // place of 0.
    constexpr float_pair ln2 = {0x1.62e4300000000p-1f, -0x1.05c6100000000p-29f};
    // The terms z and -z^2/2 are missing from this list because they are summed with more
    // precision below. The first term left out is z^7/7, which for |z| < 2^-7 is less than 2^-44
    // of z and so well inside the 2^-38 allowed at the end.
    constexpr float log1p_tail[] = {0x1.5555560000000p-2f, -0x1.0000000000000p-2f, 0x1.99999a0000000p-3f,
                                    -0x1.5555560000000p-3f};  // Taylor 3..6
    // Gives the exponent e, the scaled argument m and the bucket that serves both tables. An
    // argument just below 1 has e = -1 and falls in the last bucket, where -log(r) is log(2); one
    // just above 1 has e = 0 and bucket 0, where it is 0.
    const log_split v = split_for_log(x);
    // Kept as an exact pair, because the digits that matter are those left after 1 is taken away.
    // The rounded product alone would have lost everything below about 2^-24, which is a large
    // share of a small z.
    const float_pair p = two_product(v.m, log_inverse(v.bucket));
    // The order that fast_two_sum needs holds here: p.hi - 1 is either 0 or at least one unit in
    // the last place of p.hi, while |p.lo| is at most half a unit. When it is 0, z is simply p.lo.
    const float_pair z = fast_two_sum(fsub(p.hi, 1.0f), p.lo);  // p.hi - 1 exact (Sterbenz)
    // The exponent of a float is a small integer, so the conversion is exact and e can be used in
    // the exact products below.
    const float e = static_cast<float>(v.e);
    // The product of e and ln2.hi can need more than 24 bits, so its rounding error is kept in the
    // second member and added to the low parts later. For e = 0 or e = -1 nothing is lost and that
    // member is 0.
    const float_pair e_ln2 = two_product(e, ln2.hi);
    // The -log(r) that makes up for the multiplication by r above, hence the same bucket.
    const float_pair t = minus_log_inverse_pair(v.bucket);
    // Only the square of z.hi is exact here. The part of z^2 that involves z.lo is too small for
    // the leading sum and is put in through z2_lo.
    const float_pair z2 = two_product(z.hi, z.hi);
    // Each sum's first term is 0 or the larger: |e log(2)| >= log(2) >= t, |z| <= 2^-8 where the
    // first two leave more than 2^-7 (bucket 0 with e = 0 and bucket 127 with e = -1 leave 0).
    const float_pair a = fast_two_sum(e_ln2.hi, t.hi), b = fast_two_sum(a.hi, z.hi);
    // Halving is exact, so -z^2/2 enters without a rounding of its own. The order holds because
    // b.hi is either z.hi itself, and z^2/2 is far below |z|, or a sum of more than about 2^-8,
    // while z^2/2 is under 2^-15.
    const float_pair c = fast_two_sum(b.hi, fmul(-0.5f, z2.hi));
    // The low part of z^2 is 2 z.hi z.lo plus the rounding error of z.hi^2. The square of z.lo is
    // left out, being some 2^-48 of z^2. Adding z.hi to itself doubles it exactly.
    const float z2_lo = fma_rn(fadd(z.hi, z.hi), z.lo, z2.lo);
    // z^3 times (1/3 - z/4 + z^2/5 - z^3/6). For |z| < 2^-7 this is below 2^-22, so a rounding in
    // it costs no more than about 2^-46 and plain float is enough. The use of z.hi without z.lo
    // changes it by even less.
    const float tail = fmul(fmul(z2.hi, z.hi), horner_float(log1p_tail, z.hi));
    // Joins the -1/2 of the low part of z^2 to the tail. Both are small corrections, so one float
    // holds their sum well enough.
    const float small = fma_rn(-0.5f, z2_lo, tail);
    // Each leftover has to appear here exactly once: the errors of the three sums, the low parts
    // of e log(2) and of the table value, z.lo, and the small terms. Forgetting one would shift
    // the result by more than the bound without rounds_surely noticing. The low parts of e log(2)
    // and of the table value are added to each other first, so that for e = -1 and the last bucket
    // they cancel to exactly 0. With e = 1, bucket 0 and z = 0 the sum is just ln2.lo.
    const float lo =
        fadd(fadd(fadd(fadd(a.lo, b.lo), c.lo), fadd(fma_rn(e, ln2.lo, e_ln2.lo), t.lo)), fadd(z.lo, small));
    // The bound is relative, 2^-38 of the result. The interval is then 2^-37 of the result wide
    // and floats are 2^-24 to 2^-23 of it apart, so if results fall evenly between floats about
    // one in 8,000 to 16,000 is refused. With e = 0, bucket 0 and z = 0 all parts and the bound
    // are 0, and the result is 0 with true. Any change to the terms above needs this bound checked
    // again.
    return rounds_surely(c.hi, lo, fmul(magnitude(c.hi), 0x1p-38f), result);
}

// sin, cos -----------------------------------------------------------------------------------

/// sin(step pi/128) in float-float, step in [0, 256).
QORCU_HD inline float_pair sin_of_step_pair(int step) {
    // A whole period, so that no quadrant logic is needed: step 64 holds 1, step 192 holds -1, and
    // the second half is the first with both signs turned. The entries at 0 and 128 are exact
    // zeros. rotated_in_float depends on that, since its first operand must be 0 or the larger; a
    // tiny nonzero value there would break the order of its sums.
    static constexpr float_pair table[256] = {{0x0.0p+0f, 0x0.0p+0f},
                                              {0x1.9215600000000p-6f, -0x1.0b93300000000p-31f},
                                              {0x1.91f6600000000p-5f, -0x1.de44fe0000000p-30f},
                                              {0x1.2d520a0000000p-4f, -0x1.a63cc20000000p-29f},
                                              {0x1.917a6c0000000p-4f, -0x1.eb25ea0000000p-31f},
                                              {0x1.f564e60000000p-4f, -0x1.2ad19e0000000p-29f},
                                              {0x1.2c81060000000p-3f, 0x1.d1cc280000000p-28f},
                                              {0x1.5e21440000000p-3f, 0x1.22cff20000000p-29f},
                                              {0x1.8f8b840000000p-3f, -0x1.cb2cfa0000000p-30f},
                                              {0x1.c0b8260000000p-3f, 0x1.4fc9ec0000000p-28f},
                                              {0x1.f19f980000000p-3f, -0x1.37a83a0000000p-29f},
                                              {0x1.111d260000000p-2f, 0x1.58fb3c0000000p-29f},
                                              {0x1.2940620000000p-2f, 0x1.dab3e00000000p-27f},
                                              {0x1.4135ca0000000p-2f, -0x1.7d13400000000p-27f},
                                              {0x1.58f9a80000000p-2f, -0x1.4a9c040000000p-27f},
                                              {0x1.7088540000000p-2f, -0x1.e0b74c0000000p-27f},
                                              {0x1.87de2a0000000p-2f, 0x1.abaa580000000p-28f},
                                              {0x1.9ef7940000000p-2f, 0x1.d476c60000000p-29f},
                                              {0x1.b5d1000000000p-2f, 0x1.3c2b980000000p-27f},
                                              {0x1.cc66ea0000000p-2f, -0x1.b38ee80000000p-28f},
                                              {0x1.e2b5d40000000p-2f, -0x1.fe42720000000p-28f},
                                              {0x1.f8ba4e0000000p-2f, -0x1.01d9520000000p-28f},
                                              {0x1.07387a0000000p-1f, -0x1.b740040000000p-27f},
                                              {0x1.11eb360000000p-1f, -0x1.7c969c0000000p-26f},
                                              {0x1.1c73b40000000p-1f, -0x1.9465ce0000000p-27f},
                                              {0x1.26d0540000000p-1f, 0x1.9ba25c0000000p-26f},
                                              {0x1.30ff800000000p-1f, -0x1.8f47e60000000p-28f},
                                              {0x1.3affa20000000p-1f, 0x1.240a180000000p-26f},
                                              {0x1.44cf320000000p-1f, 0x1.4247760000000p-27f},
                                              {0x1.4e6cac0000000p-1f, -0x1.0706860000000p-27f},
                                              {0x1.57d6940000000p-1f, -0x1.6e626c0000000p-26f},
                                              {0x1.610b760000000p-1f, -0x1.5c5a640000000p-26f},
                                              {0x1.6a09e60000000p-1f, 0x1.9fcef40000000p-27f},
                                              {0x1.72d0840000000p-1f, -0x1.02000e0000000p-26f},
                                              {0x1.7b5df20000000p-1f, 0x1.3557d80000000p-28f},
                                              {0x1.83b0e00000000p-1f, 0x1.7ff2ee0000000p-26f},
                                              {0x1.8bc8060000000p-1f, 0x1.62a2e80000000p-26f},
                                              {0x1.93a2240000000p-1f, 0x1.324c800000000p-26f},
                                              {0x1.9b3e040000000p-1f, 0x1.fce1d00000000p-27f},
                                              {0x1.a29a7a0000000p-1f, 0x1.189e080000000p-31f},
                                              {0x1.a9b6620000000p-1f, 0x1.21d4340000000p-26f},
                                              {0x1.b090a60000000p-1f, -0x1.fabf800000000p-27f},
                                              {0x1.b728340000000p-1f, 0x1.465b900000000p-27f},
                                              {0x1.bd7c0a0000000p-1f, 0x1.8df2a60000000p-26f},
                                              {0x1.c38b300000000p-1f, -0x1.cfe84a0000000p-26f},
                                              {0x1.c954b20000000p-1f, 0x1.3411f40000000p-29f},
                                              {0x1.ced7b00000000p-1f, -0x1.7867120000000p-26f},
                                              {0x1.d4134e0000000p-1f, -0x1.d646d80000000p-26f},
                                              {0x1.d906bc0000000p-1f, 0x1.e651a80000000p-26f},
                                              {0x1.ddb13c0000000p-1f, -0x1.2667b80000000p-26f},
                                              {0x1.e212100000000p-1f, 0x1.3da1ba0000000p-27f},
                                              {0x1.e6288e0000000p-1f, 0x1.891c220000000p-26f},
                                              {0x1.e9f4160000000p-1f, -0x1.273a440000000p-26f},
                                              {0x1.ed740e0000000p-1f, 0x1.da12580000000p-27f},
                                              {0x1.f0a7f00000000p-1f, -0x1.1b73ca0000000p-27f},
                                              {0x1.f38f3a0000000p-1f, 0x1.8c9cb20000000p-26f},
                                              {0x1.f6297c0000000p-1f, 0x1.feeb960000000p-26f},
                                              {0x1.f876500000000p-1f, -0x1.63ad160000000p-27f},
                                              {0x1.fa75580000000p-1f, -0x1.eeb5d20000000p-30f},
                                              {0x1.fc26480000000p-1f, -0x1.e3cc060000000p-26f},
                                              {0x1.fd88da0000000p-1f, 0x1.e892920000000p-28f},
                                              {0x1.fe9cda0000000p-1f, 0x1.a031080000000p-26f},
                                              {0x1.ff621e0000000p-1f, 0x1.bcb6be0000000p-28f},
                                              {0x1.ffd8860000000p-1f, 0x1.099a1a0000000p-30f},
                                              {0x1.0000000000000p+0f, 0x0.0p+0f},
                                              {0x1.ffd8860000000p-1f, 0x1.099a1a0000000p-30f},
                                              {0x1.ff621e0000000p-1f, 0x1.bcb6be0000000p-28f},
                                              {0x1.fe9cda0000000p-1f, 0x1.a031080000000p-26f},
                                              {0x1.fd88da0000000p-1f, 0x1.e892920000000p-28f},
                                              {0x1.fc26480000000p-1f, -0x1.e3cc060000000p-26f},
                                              {0x1.fa75580000000p-1f, -0x1.eeb5d20000000p-30f},
                                              {0x1.f876500000000p-1f, -0x1.63ad160000000p-27f},
                                              {0x1.f6297c0000000p-1f, 0x1.feeb960000000p-26f},
                                              {0x1.f38f3a0000000p-1f, 0x1.8c9cb20000000p-26f},
                                              {0x1.f0a7f00000000p-1f, -0x1.1b73ca0000000p-27f},
                                              {0x1.ed740e0000000p-1f, 0x1.da12580000000p-27f},
                                              {0x1.e9f4160000000p-1f, -0x1.273a440000000p-26f},
                                              {0x1.e6288e0000000p-1f, 0x1.891c220000000p-26f},
                                              {0x1.e212100000000p-1f, 0x1.3da1ba0000000p-27f},
                                              {0x1.ddb13c0000000p-1f, -0x1.2667b80000000p-26f},
                                              {0x1.d906bc0000000p-1f, 0x1.e651a80000000p-26f},
                                              {0x1.d4134e0000000p-1f, -0x1.d646d80000000p-26f},
                                              {0x1.ced7b00000000p-1f, -0x1.7867120000000p-26f},
                                              {0x1.c954b20000000p-1f, 0x1.3411f40000000p-29f},
                                              {0x1.c38b300000000p-1f, -0x1.cfe84a0000000p-26f},
                                              {0x1.bd7c0a0000000p-1f, 0x1.8df2a60000000p-26f},
                                              {0x1.b728340000000p-1f, 0x1.465b900000000p-27f},
                                              {0x1.b090a60000000p-1f, -0x1.fabf800000000p-27f},
                                              {0x1.a9b6620000000p-1f, 0x1.21d4340000000p-26f},
                                              {0x1.a29a7a0000000p-1f, 0x1.189e080000000p-31f},
                                              {0x1.9b3e040000000p-1f, 0x1.fce1d00000000p-27f},
                                              {0x1.93a2240000000p-1f, 0x1.324c800000000p-26f},
                                              {0x1.8bc8060000000p-1f, 0x1.62a2e80000000p-26f},
                                              {0x1.83b0e00000000p-1f, 0x1.7ff2ee0000000p-26f},
                                              {0x1.7b5df20000000p-1f, 0x1.3557d80000000p-28f},
                                              {0x1.72d0840000000p-1f, -0x1.02000e0000000p-26f},
                                              {0x1.6a09e60000000p-1f, 0x1.9fcef40000000p-27f},
                                              {0x1.610b760000000p-1f, -0x1.5c5a640000000p-26f},
                                              {0x1.57d6940000000p-1f, -0x1.6e626c0000000p-26f},
                                              {0x1.4e6cac0000000p-1f, -0x1.0706860000000p-27f},
                                              {0x1.44cf320000000p-1f, 0x1.4247760000000p-27f},
                                              {0x1.3affa20000000p-1f, 0x1.240a180000000p-26f},
                                              {0x1.30ff800000000p-1f, -0x1.8f47e60000000p-28f},
                                              {0x1.26d0540000000p-1f, 0x1.9ba25c0000000p-26f},
                                              {0x1.1c73b40000000p-1f, -0x1.9465ce0000000p-27f},
                                              {0x1.11eb360000000p-1f, -0x1.7c969c0000000p-26f},
                                              {0x1.07387a0000000p-1f, -0x1.b740040000000p-27f},
                                              {0x1.f8ba4e0000000p-2f, -0x1.01d9520000000p-28f},
                                              {0x1.e2b5d40000000p-2f, -0x1.fe42720000000p-28f},
                                              {0x1.cc66ea0000000p-2f, -0x1.b38ee80000000p-28f},
                                              {0x1.b5d1000000000p-2f, 0x1.3c2b980000000p-27f},
                                              {0x1.9ef7940000000p-2f, 0x1.d476c60000000p-29f},
                                              {0x1.87de2a0000000p-2f, 0x1.abaa580000000p-28f},
                                              {0x1.7088540000000p-2f, -0x1.e0b74c0000000p-27f},
                                              {0x1.58f9a80000000p-2f, -0x1.4a9c040000000p-27f},
                                              {0x1.4135ca0000000p-2f, -0x1.7d13400000000p-27f},
                                              {0x1.2940620000000p-2f, 0x1.dab3e00000000p-27f},
                                              {0x1.111d260000000p-2f, 0x1.58fb3c0000000p-29f},
                                              {0x1.f19f980000000p-3f, -0x1.37a83a0000000p-29f},
                                              {0x1.c0b8260000000p-3f, 0x1.4fc9ec0000000p-28f},
                                              {0x1.8f8b840000000p-3f, -0x1.cb2cfa0000000p-30f},
                                              {0x1.5e21440000000p-3f, 0x1.22cff20000000p-29f},
                                              {0x1.2c81060000000p-3f, 0x1.d1cc280000000p-28f},
                                              {0x1.f564e60000000p-4f, -0x1.2ad19e0000000p-29f},
                                              {0x1.917a6c0000000p-4f, -0x1.eb25ea0000000p-31f},
                                              {0x1.2d520a0000000p-4f, -0x1.a63cc20000000p-29f},
                                              {0x1.91f6600000000p-5f, -0x1.de44fe0000000p-30f},
                                              {0x1.9215600000000p-6f, -0x1.0b93300000000p-31f},
                                              {0x0.0p+0f, 0x0.0p+0f},
                                              {-0x1.9215600000000p-6f, 0x1.0b93300000000p-31f},
                                              {-0x1.91f6600000000p-5f, 0x1.de44fe0000000p-30f},
                                              {-0x1.2d520a0000000p-4f, 0x1.a63cc20000000p-29f},
                                              {-0x1.917a6c0000000p-4f, 0x1.eb25ea0000000p-31f},
                                              {-0x1.f564e60000000p-4f, 0x1.2ad19e0000000p-29f},
                                              {-0x1.2c81060000000p-3f, -0x1.d1cc280000000p-28f},
                                              {-0x1.5e21440000000p-3f, -0x1.22cff20000000p-29f},
                                              {-0x1.8f8b840000000p-3f, 0x1.cb2cfa0000000p-30f},
                                              {-0x1.c0b8260000000p-3f, -0x1.4fc9ec0000000p-28f},
                                              {-0x1.f19f980000000p-3f, 0x1.37a83a0000000p-29f},
                                              {-0x1.111d260000000p-2f, -0x1.58fb3c0000000p-29f},
                                              {-0x1.2940620000000p-2f, -0x1.dab3e00000000p-27f},
                                              {-0x1.4135ca0000000p-2f, 0x1.7d13400000000p-27f},
                                              {-0x1.58f9a80000000p-2f, 0x1.4a9c040000000p-27f},
                                              {-0x1.7088540000000p-2f, 0x1.e0b74c0000000p-27f},
                                              {-0x1.87de2a0000000p-2f, -0x1.abaa580000000p-28f},
                                              {-0x1.9ef7940000000p-2f, -0x1.d476c60000000p-29f},
                                              {-0x1.b5d1000000000p-2f, -0x1.3c2b980000000p-27f},
                                              {-0x1.cc66ea0000000p-2f, 0x1.b38ee80000000p-28f},
                                              {-0x1.e2b5d40000000p-2f, 0x1.fe42720000000p-28f},
                                              {-0x1.f8ba4e0000000p-2f, 0x1.01d9520000000p-28f},
                                              {-0x1.07387a0000000p-1f, 0x1.b740040000000p-27f},
                                              {-0x1.11eb360000000p-1f, 0x1.7c969c0000000p-26f},
                                              {-0x1.1c73b40000000p-1f, 0x1.9465ce0000000p-27f},
                                              {-0x1.26d0540000000p-1f, -0x1.9ba25c0000000p-26f},
                                              {-0x1.30ff800000000p-1f, 0x1.8f47e60000000p-28f},
                                              {-0x1.3affa20000000p-1f, -0x1.240a180000000p-26f},
                                              {-0x1.44cf320000000p-1f, -0x1.4247760000000p-27f},
                                              {-0x1.4e6cac0000000p-1f, 0x1.0706860000000p-27f},
                                              {-0x1.57d6940000000p-1f, 0x1.6e626c0000000p-26f},
                                              {-0x1.610b760000000p-1f, 0x1.5c5a640000000p-26f},
                                              {-0x1.6a09e60000000p-1f, -0x1.9fcef40000000p-27f},
                                              {-0x1.72d0840000000p-1f, 0x1.02000e0000000p-26f},
                                              {-0x1.7b5df20000000p-1f, -0x1.3557d80000000p-28f},
                                              {-0x1.83b0e00000000p-1f, -0x1.7ff2ee0000000p-26f},
                                              {-0x1.8bc8060000000p-1f, -0x1.62a2e80000000p-26f},
                                              {-0x1.93a2240000000p-1f, -0x1.324c800000000p-26f},
                                              {-0x1.9b3e040000000p-1f, -0x1.fce1d00000000p-27f},
                                              {-0x1.a29a7a0000000p-1f, -0x1.189e080000000p-31f},
                                              {-0x1.a9b6620000000p-1f, -0x1.21d4340000000p-26f},
                                              {-0x1.b090a60000000p-1f, 0x1.fabf800000000p-27f},
                                              {-0x1.b728340000000p-1f, -0x1.465b900000000p-27f},
                                              {-0x1.bd7c0a0000000p-1f, -0x1.8df2a60000000p-26f},
                                              {-0x1.c38b300000000p-1f, 0x1.cfe84a0000000p-26f},
                                              {-0x1.c954b20000000p-1f, -0x1.3411f40000000p-29f},
                                              {-0x1.ced7b00000000p-1f, 0x1.7867120000000p-26f},
                                              {-0x1.d4134e0000000p-1f, 0x1.d646d80000000p-26f},
                                              {-0x1.d906bc0000000p-1f, -0x1.e651a80000000p-26f},
                                              {-0x1.ddb13c0000000p-1f, 0x1.2667b80000000p-26f},
                                              {-0x1.e212100000000p-1f, -0x1.3da1ba0000000p-27f},
                                              {-0x1.e6288e0000000p-1f, -0x1.891c220000000p-26f},
                                              {-0x1.e9f4160000000p-1f, 0x1.273a440000000p-26f},
                                              {-0x1.ed740e0000000p-1f, -0x1.da12580000000p-27f},
                                              {-0x1.f0a7f00000000p-1f, 0x1.1b73ca0000000p-27f},
                                              {-0x1.f38f3a0000000p-1f, -0x1.8c9cb20000000p-26f},
                                              {-0x1.f6297c0000000p-1f, -0x1.feeb960000000p-26f},
                                              {-0x1.f876500000000p-1f, 0x1.63ad160000000p-27f},
                                              {-0x1.fa75580000000p-1f, 0x1.eeb5d20000000p-30f},
                                              {-0x1.fc26480000000p-1f, 0x1.e3cc060000000p-26f},
                                              {-0x1.fd88da0000000p-1f, -0x1.e892920000000p-28f},
                                              {-0x1.fe9cda0000000p-1f, -0x1.a031080000000p-26f},
                                              {-0x1.ff621e0000000p-1f, -0x1.bcb6be0000000p-28f},
                                              {-0x1.ffd8860000000p-1f, -0x1.099a1a0000000p-30f},
                                              {-0x1.0000000000000p+0f, 0x0.0p+0f},
                                              {-0x1.ffd8860000000p-1f, -0x1.099a1a0000000p-30f},
                                              {-0x1.ff621e0000000p-1f, -0x1.bcb6be0000000p-28f},
                                              {-0x1.fe9cda0000000p-1f, -0x1.a031080000000p-26f},
                                              {-0x1.fd88da0000000p-1f, -0x1.e892920000000p-28f},
                                              {-0x1.fc26480000000p-1f, 0x1.e3cc060000000p-26f},
                                              {-0x1.fa75580000000p-1f, 0x1.eeb5d20000000p-30f},
                                              {-0x1.f876500000000p-1f, 0x1.63ad160000000p-27f},
                                              {-0x1.f6297c0000000p-1f, -0x1.feeb960000000p-26f},
                                              {-0x1.f38f3a0000000p-1f, -0x1.8c9cb20000000p-26f},
                                              {-0x1.f0a7f00000000p-1f, 0x1.1b73ca0000000p-27f},
                                              {-0x1.ed740e0000000p-1f, -0x1.da12580000000p-27f},
                                              {-0x1.e9f4160000000p-1f, 0x1.273a440000000p-26f},
                                              {-0x1.e6288e0000000p-1f, -0x1.891c220000000p-26f},
                                              {-0x1.e212100000000p-1f, -0x1.3da1ba0000000p-27f},
                                              {-0x1.ddb13c0000000p-1f, 0x1.2667b80000000p-26f},
                                              {-0x1.d906bc0000000p-1f, -0x1.e651a80000000p-26f},
                                              {-0x1.d4134e0000000p-1f, 0x1.d646d80000000p-26f},
                                              {-0x1.ced7b00000000p-1f, 0x1.7867120000000p-26f},
                                              {-0x1.c954b20000000p-1f, -0x1.3411f40000000p-29f},
                                              {-0x1.c38b300000000p-1f, 0x1.cfe84a0000000p-26f},
                                              {-0x1.bd7c0a0000000p-1f, -0x1.8df2a60000000p-26f},
                                              {-0x1.b728340000000p-1f, -0x1.465b900000000p-27f},
                                              {-0x1.b090a60000000p-1f, 0x1.fabf800000000p-27f},
                                              {-0x1.a9b6620000000p-1f, -0x1.21d4340000000p-26f},
                                              {-0x1.a29a7a0000000p-1f, -0x1.189e080000000p-31f},
                                              {-0x1.9b3e040000000p-1f, -0x1.fce1d00000000p-27f},
                                              {-0x1.93a2240000000p-1f, -0x1.324c800000000p-26f},
                                              {-0x1.8bc8060000000p-1f, -0x1.62a2e80000000p-26f},
                                              {-0x1.83b0e00000000p-1f, -0x1.7ff2ee0000000p-26f},
                                              {-0x1.7b5df20000000p-1f, -0x1.3557d80000000p-28f},
                                              {-0x1.72d0840000000p-1f, 0x1.02000e0000000p-26f},
                                              {-0x1.6a09e60000000p-1f, -0x1.9fcef40000000p-27f},
                                              {-0x1.610b760000000p-1f, 0x1.5c5a640000000p-26f},
                                              {-0x1.57d6940000000p-1f, 0x1.6e626c0000000p-26f},
                                              {-0x1.4e6cac0000000p-1f, 0x1.0706860000000p-27f},
                                              {-0x1.44cf320000000p-1f, -0x1.4247760000000p-27f},
                                              {-0x1.3affa20000000p-1f, -0x1.240a180000000p-26f},
                                              {-0x1.30ff800000000p-1f, 0x1.8f47e60000000p-28f},
                                              {-0x1.26d0540000000p-1f, -0x1.9ba25c0000000p-26f},
                                              {-0x1.1c73b40000000p-1f, 0x1.9465ce0000000p-27f},
                                              {-0x1.11eb360000000p-1f, 0x1.7c969c0000000p-26f},
                                              {-0x1.07387a0000000p-1f, 0x1.b740040000000p-27f},
                                              {-0x1.f8ba4e0000000p-2f, 0x1.01d9520000000p-28f},
                                              {-0x1.e2b5d40000000p-2f, 0x1.fe42720000000p-28f},
                                              {-0x1.cc66ea0000000p-2f, 0x1.b38ee80000000p-28f},
                                              {-0x1.b5d1000000000p-2f, -0x1.3c2b980000000p-27f},
                                              {-0x1.9ef7940000000p-2f, -0x1.d476c60000000p-29f},
                                              {-0x1.87de2a0000000p-2f, -0x1.abaa580000000p-28f},
                                              {-0x1.7088540000000p-2f, 0x1.e0b74c0000000p-27f},
                                              {-0x1.58f9a80000000p-2f, 0x1.4a9c040000000p-27f},
                                              {-0x1.4135ca0000000p-2f, 0x1.7d13400000000p-27f},
                                              {-0x1.2940620000000p-2f, -0x1.dab3e00000000p-27f},
                                              {-0x1.111d260000000p-2f, -0x1.58fb3c0000000p-29f},
                                              {-0x1.f19f980000000p-3f, 0x1.37a83a0000000p-29f},
                                              {-0x1.c0b8260000000p-3f, -0x1.4fc9ec0000000p-28f},
                                              {-0x1.8f8b840000000p-3f, 0x1.cb2cfa0000000p-30f},
                                              {-0x1.5e21440000000p-3f, -0x1.22cff20000000p-29f},
                                              {-0x1.2c81060000000p-3f, -0x1.d1cc280000000p-28f},
                                              {-0x1.f564e60000000p-4f, 0x1.2ad19e0000000p-29f},
                                              {-0x1.917a6c0000000p-4f, 0x1.eb25ea0000000p-31f},
                                              {-0x1.2d520a0000000p-4f, 0x1.a63cc20000000p-29f},
                                              {-0x1.91f6600000000p-5f, 0x1.de44fe0000000p-30f},
                                              {-0x1.9215600000000p-6f, 0x1.0b93300000000p-31f}};
    // There is no range check. sincosf_in_float masks both of its indices with 255, which keeps
    // them in the table and also wraps whole turns.
    return table[step];
}

/// u cos(r) + v sin(r) in float-float, r = r.hi + r.lo, |r| <= pi/256 (to rounding), given
/// r.hi^2 / 2 (half_r2) and the polynomial parts cos(r) - 1 + r^2/2 and sin(r) - r.
QORCU_HD inline bool rotated_in_float(float_pair u, float_pair v, float_pair r, float_pair half_r2, float cos_tail,
                                      float sin_tail, float absolute_error, float* result) {
    // The two largest terms after u, namely v r and -u r^2/2, as exact pairs. Their rounded parts
    // go into the leading sum, and their second members are collected in lo.
    const float_pair p = two_product(v.hi, r.hi), m = two_product(-u.hi, half_r2.hi);
    // u is 0 (and m with it) or the larger: sin, cos |u| >= sin(pi/128) >= |v r|; exp u = v, |r| < 2^-7
    const float_pair a = fast_two_sum(u.hi, p.hi), b = fast_two_sum(a.hi, m.hi);
    // The terms small enough for plain float: v.lo r, v times (r.lo + sin_tail), and u times
    // (cos_tail - half_r2.lo). The low half of r^2/2 is subtracted because the cosine contains
    // -r^2/2. Products of two small parts, such as v.lo with sin_tail, are left out and have to be
    // covered by the error bound.
    const float rest = fma_rn(v.lo, r.hi, fma_rn(v.hi, fadd(r.lo, sin_tail), fmul(u.hi, fsub(cos_tail, half_r2.lo))));
    // The errors of the two leading sums, those of the two exact products, then u.lo, reduced by
    // u.lo r^2/2 in the same fma, and the rest. As in the logarithm each leftover must be counted
    // once, because the test below cannot see a missing one.
    const float lo = fadd(fadd(fadd(a.lo, b.lo), fadd(p.lo, m.lo)), fadd(fma_rn(-u.lo, half_r2.hi, u.lo), rest));
    // The bound has two parts. The relative 2^-38 covers the roundings here, which shrink with the
    // result. An error in r does not shrink with it: near a zero of the sine or cosine the result
    // is tiny while r is as uncertain as elsewhere. The caller supplies that part as
    // absolute_error, which must be nonnegative.
    return rounds_surely(b.hi, lo, fma_rn(magnitude(b.hi), 0x1p-38f, absolute_error), result);
}

/// x = k c + r: k = nearest(x / c), |x / c| < 2^22, from x times 1/c, and r in float-float with
/// c = c1 + c2 + c3 in three floats, x - k c1 exact in one fma.
struct reduced_argument {
    // An integer held exactly, since float represents all integers up to 2^24. It is the
    // multiplier for the parts of c, and sincosf_in_float also scales its error bound with it.
    float k;
    std::uint32_t k_bits;  // k as a two's complement integer
    float_pair r;
};

// Shared by the trigonometric and the exponential path, which differ just in their constants. The
// function does not check |x / c| < 2^22, so the callers have to keep to it through the range of x
// that they accept. For k = 0 the argument passes through unchanged as r = {x, 0}.
QORCU_HD inline reduced_argument reduced_in_float(float x, float inverse_c, float c1, float c2, float c3) {
    // 1.5 times 2^23. Between 2^23 and 2^24 floats are exactly 1 apart, so adding this number
    // rounds to an integer. The factor 1.5 puts it in the middle of that range and leaves room for
    // 2^22 steps either way, which is where the limit on |x / c| comes from, for negative k as
    // well as positive.
    constexpr float shifter = 0x1.8p23f;
    // The product is rounded before the sum rounds it to an integer, so close to a half k can be
    // the neighbour of the nearest integer. That does no harm beyond making |r| slightly larger
    // than c/2. For x = 1 and c = pi/128 the product is 40.74 and the sum is the shifter plus 41.
    const float shifted = fadd(fmul(x, inverse_c), shifter);
    // Exact, because both operands are integers and so is their small difference. The subtraction
    // must really be carried out after the rounding sum: cancelled algebraically, it would return
    // the product instead of an integer.
    const float k = fsub(shifted, shifter);
    // x and k c1 nearly cancel, so the product must not be rounded on its own. A rounding of it
    // would be up to about 2^-24 of x, and after the cancellation that would be a large relative
    // error in r.
    const float r1 = fma_rn(-k, c1, x);
    // c2 is small but k can be in the millions: for pi/128 the product reaches about 2^-9,
    // comparable to r itself. So its rounding error is kept as well.
    const float_pair h = two_product(k, c2);
    // two_sum and not the faster form, because neither operand is known to be the larger. When x
    // is close to a multiple of c1, r1 can be smaller than k c2.
    const float_pair d = two_sum(r1, -h.hi);
    // Within the shifter's range one integer step is one step of the bit pattern, so the
    // difference of the patterns is k without a float conversion. For k = -3 it is 0xfffffffd,
    // whose low bits are already the right residue. The low part gathers what the sum lost, the
    // error of k c2 and the term k c3. The last fast_two_sum makes hi the rounded value of the
    // whole again and needs d.hi to be 0 or the larger.
    return {k, bits_of(shifted) - bits_of(shifter), fast_two_sum(d.hi, fma_rn(-k, c3, fsub(d.lo, h.lo)))};
}

/// r^2 / 2 in float-float, r = r.hi + r.lo.
QORCU_HD inline float_pair half_square(float_pair r) {
    // The exact square of the leading part. The contribution of r.lo is added in the return.
    const float_pair r2 = two_product(r.hi, r.hi);
    // Multiplying by 0.5 is exact away from underflow, so halving adds no error to either member.
    // The second member is (2 r.hi r.lo + the error of r.hi^2) / 2, and the square of r.lo is
    // dropped as too small.
    return {fmul(0.5f, r2.hi), fmul(0.5f, fma_rn(fadd(r.hi, r.hi), r.lo, r2.lo))};
}

/// sin(x) and cos(x) for 0 <= x < 2^16: k = nearest(x 128/pi) < 2^22, r = x - k pi/128, then
/// sin(x) = S cos(r) + C sin(r), cos(x) = C cos(r) - S sin(r) with S, C of the table.
QORCU_HD inline bool sincosf_in_float(float x, float* s, float* c) {
    // -1/6, 1/120 and -1/5040, to be multiplied by r^3. The first term left out is r^9/362880,
    // which for |r| <= pi/256 is below 2^-75. The term r itself is not here because
    // rotated_in_float adds it with both of its parts.
    constexpr float sin_tail_c[] = {-0x1.5555560000000p-3f, 0x1.1111120000000p-7f,
                                    -0x1.a01a020000000p-13f};  // Taylor 3, 5, 7
    // 1/24, -1/720 and 1/40320, to be multiplied by r^4. The first term left out, r^10/3628800, is
    // below 2^-85. The terms 1 and -r^2/2 are handled in float-float by rotated_in_float.
    constexpr float cos_tail_c[] = {0x1.5555560000000p-5f, -0x1.6c16c20000000p-10f,
                                    0x1.a01a020000000p-16f};  // Taylor 4, 6, 8
    // The limit on x comes from here: 2^16 times 128/pi is about 2.67 million, under the 2^22 =
    // 4.19 million that the reduction can take, while 2^17 would give 5.34 million. For x = 1, k
    // is 41 and r is 1 - 41 pi/128 = -0.00629, within the pi/256 = 0.01227 on either side of 0.
    const reduced_argument a = reduced_in_float(x, 0x1.45f3060000000p+5f, 0x1.921fb60000000p-6f,
                                                -0x1.777a5c0000000p-31f, -0x1.ee59da0000000p-56f);  // pi/128
    // One reduction and one half square serve both the sine and the cosine, which is the gain from
    // computing them together.
    const float_pair r = a.r, half_r2 = half_square(r);
    // Plain float is enough for this square, as it feeds just the two tails. The square that
    // enters the leading terms is half_r2.
    const float r2 = fmul(r.hi, r.hi);
    // cos(r) - 1 + r^2/2. With |r| up to pi/256 it is below about 2^-29, so its float rounding
    // falls far under the error bound.
    const float cos_tail = fmul(fmul(r2, r2), horner_float(cos_tail_c, r2));
    // sin(r) - r. It is odd in r, so one factor r.hi is taken out and the remaining polynomial is
    // in r^2. Leaving out r.lo here costs about r^2/2 times r.lo, which is small against r.lo
    // itself.
    const float sin_tail = fmul(fmul(r.hi, r2), horner_float(sin_tail_c, r2));
    // 256 steps of pi/128 make a full turn, so the low eight bits of k are all that the table
    // needs. The mask works on the unsigned pattern and gives an index from 0 to 255.
    const int step = static_cast<int>(a.k_bits & 255u);
    // cos(a) = sin(a + pi/2), and pi/2 is 64 steps, so one table serves both. The mask wraps past
    // the end: for step 200 the cosine is read at 264 & 255 = 8.
    const float_pair sin_step = sin_of_step_pair(step), cos_step = sin_of_step_pair((step + 64) & 255);
    // cos(x) = C cos(r) - S sin(r) fits the form u cos(r) + v sin(r) with v = -S. Both members
    // have to change sign, otherwise the pair would stand for a slightly different number.
    const float_pair minus_sin_step = {-sin_step.hi, -sin_step.lo};
    // The error of pi/128 is multiplied by k, so the bound grows with k and is 0 for k = 0, where
    // r is x itself. It is nonnegative because x is; a negative x would make it negative and spoil
    // the rounding test. For k near 2^21 it is 2^-51 and exceeds the relative 2^-38 just for
    // results below about 2^-13.
    const float absolute_error = fmul(a.k, 0x1p-72f);  // of r: pi/128 in three floats, the rounding of r.lo
    // The single & is deliberate in its effect: both calls run and write their outputs, while &&
    // would skip the cosine whenever the sine is uncertain. If either is uncertain the whole
    // answer is false, and neither *s nor *c is to be used. For x = 1 the sine is 0.8449 cos(r) +
    // 0.5350 sin(r) with r = -0.00629, which is 0.8415.
    return rotated_in_float(sin_step, cos_step, r, half_r2, cos_tail, sin_tail, absolute_error, s) &
           rotated_in_float(cos_step, minus_sin_step, r, half_r2, cos_tail, sin_tail, absolute_error, c);
}

// exp ----------------------------------------------------------------------------------------

/// 2^(j/64) in float-float, j in [0, 64).
QORCU_HD inline float_pair exp2_sixty_fourth_pair(int j) {
    // The entries run from exactly 1 up to just below 2 and none is 0. That is what lets
    // rotated_in_float take the table value as the larger operand in its first sum.
    static constexpr float_pair table[64] = {{0x1.0000000000000p+0f, 0x0.0p+0f},
                                             {0x1.02c9a40000000p+0f, -0x1.887fa00000000p-28f},
                                             {0x1.059b0e0000000p+0f, -0x1.9d4f520000000p-25f},
                                             {0x1.0874520000000p+0f, -0x1.e2990e0000000p-26f},
                                             {0x1.0b55860000000p+0f, 0x1.9f31220000000p-25f},
                                             {0x1.0e3ec40000000p+0f, -0x1.a585cc0000000p-25f},
                                             {0x1.11301e0000000p+0f, -0x1.fdb4960000000p-25f},
                                             {0x1.1429aa0000000p+0f, 0x1.d525bc0000000p-25f},
                                             {0x1.172b840000000p+0f, -0x1.c157420000000p-27f},
                                             {0x1.1a35be0000000p+0f, 0x1.6df96e0000000p-25f},
                                             {0x1.1d48740000000p+0f, -0x1.d2e8ca0000000p-25f},
                                             {0x1.2063b80000000p+0f, 0x1.0c519a0000000p-25f},
                                             {0x1.2387a60000000p+0f, 0x1.ceac480000000p-25f},
                                             {0x1.26b4560000000p+0f, 0x1.789f380000000p-26f},
                                             {0x1.29e9e00000000p+0f, -0x1.5c04240000000p-25f},
                                             {0x1.2d285a0000000p+0f, 0x1.b900c20000000p-26f},
                                             {0x1.306fe00000000p+0f, 0x1.4636e20000000p-25f},
                                             {0x1.33c08c0000000p+0f, -0x1.b37d200000000p-25f},
                                             {0x1.371a740000000p+0f, -0x1.18aac60000000p-25f},
                                             {0x1.3a7db40000000p+0f, -0x1.634c020000000p-25f},
                                             {0x1.3dea640000000p+0f, 0x1.8246840000000p-25f},
                                             {0x1.4160a20000000p+0f, 0x1.f72e2a0000000p-28f},
                                             {0x1.44e0860000000p+0f, 0x1.8624b40000000p-30f},
                                             {0x1.486a2c0000000p+0f, -0x1.47d8660000000p-25f},
                                             {0x1.4bfdae0000000p+0f, -0x1.593abc0000000p-25f},
                                             {0x1.4f9b280000000p+0f, -0x1.2c5a6c0000000p-25f},
                                             {0x1.5342b60000000p+0f, -0x1.2c56100000000p-25f},
                                             {0x1.56f4740000000p+0f, -0x1.295b040000000p-25f},
                                             {0x1.5ab07e0000000p+0f, -0x1.5bd5ec0000000p-27f},
                                             {0x1.5e76f20000000p+0f, -0x1.4a5bd60000000p-25f},
                                             {0x1.6247ec0000000p+0f, -0x1.f8b5500000000p-25f},
                                             {0x1.6623880000000p+0f, 0x1.2a91120000000p-27f},
                                             {0x1.6a09e60000000p+0f, 0x1.9fcef40000000p-26f},
                                             {0x1.6dfb240000000p+0f, -0x1.cd72e80000000p-27f},
                                             {0x1.71f75e0000000p+0f, 0x1.1d8bee0000000p-25f},
                                             {0x1.75feb60000000p+0f, -0x1.37b3060000000p-25f},
                                             {0x1.7a11480000000p+0f, -0x1.829fd00000000p-25f},
                                             {0x1.7e2f340000000p+0f, -0x1.2616340000000p-25f},
                                             {0x1.82589a0000000p+0f, -0x1.accc7c0000000p-26f},
                                             {0x1.868d9a0000000p+0f, -0x1.2edb440000000p-26f},
                                             {0x1.8ace540000000p+0f, 0x1.15506e0000000p-27f},
                                             {0x1.8f1aea0000000p+0f, -0x1.baa2320000000p-26f},
                                             {0x1.93737c0000000p+0f, -0x1.e647440000000p-25f},
                                             {0x1.97d82a0000000p+0f, -0x1.0d8d840000000p-31f},
                                             {0x1.9c49180000000p+0f, 0x1.51f8480000000p-27f},
                                             {0x1.a0c6680000000p+0f, -0x1.2886a60000000p-26f},
                                             {0x1.a5503c0000000p+0f, -0x1.b83b540000000p-25f},
                                             {0x1.a9e6b60000000p+0f, -0x1.50c0480000000p-25f},
                                             {0x1.ae89fa0000000p+0f, -0x1.a94b140000000p-26f},
                                             {0x1.b33a2c0000000p+0f, -0x1.ec3a820000000p-26f},
                                             {0x1.b7f7700000000p+0f, -0x1.a094380000000p-25f},
                                             {0x1.bcc1ea0000000p+0f, -0x1.f687c60000000p-25f},
                                             {0x1.c199be0000000p+0f, -0x1.3d56b20000000p-27f},
                                             {0x1.c67f120000000p+0f, 0x1.cafa2a0000000p-25f},
                                             {0x1.cb720e0000000p+0f, -0x1.8837cc0000000p-27f},
                                             {0x1.d072d40000000p+0f, 0x1.40f1300000000p-25f},
                                             {0x1.d5818e0000000p+0f, -0x1.822dbc0000000p-27f},
                                             {0x1.da9e600000000p+0f, 0x1.ed99420000000p-27f},
                                             {0x1.dfc9740000000p+0f, -0x1.908c940000000p-25f},
                                             {0x1.e502ee0000000p+0f, 0x1.e2cffe0000000p-26f},
                                             {0x1.ea4afa0000000p+0f, 0x1.52486c0000000p-27f},
                                             {0x1.efa1be0000000p+0f, 0x1.cc2b440000000p-25f},
                                             {0x1.f507660000000p+0f, -0x1.246eb00000000p-26f},
                                             {0x1.fa7c180000000p+0f, 0x1.9e90d80000000p-28f}};
    // There is no range check. expf_in_float masks j with 63, which gives a valid index for
    // negative k too.
    return table[j];
}

/// exp(x) for x in [expf_float_low, expf_float_high]: k = nearest(x 64/log(2)) = 64 q + j,
/// r = x - k log(2)/64, exp(x) = 2^q T exp(r) with T = 2^(j/64); T exp(r) = T (1 + r^2/2) +
/// T (r + r^3 (...)) is u cos(r) + v sin(r) of rotated_in_float with u = v = T and r^2/2 negated,
/// and 2^q scales its rounded result exactly.
QORCU_HD inline bool expf_in_float(float x, float* result) {
    // 1/6, 1/24 and 1/120, to be multiplied by r^3. Here |r| is at most about log(2)/128 = 0.0054,
    // so the first term left out, r^6/720, is below 2^-54.
    constexpr float expm1_tail_c[] = {0x1.5555560000000p-3f, 0x1.5555560000000p-5f,
                                      0x1.1111120000000p-7f};  // Taylor 3, 4, 5
    // For x = 1, 64/log(2) = 92.33 gives k = 92 and r = 1 - 92 log(2)/64 = 0.0036. Then j = 28 and
    // q = 1, and 2 times 2^(28/64) times exp(0.0036) is 2.71828.
    const reduced_argument a = reduced_in_float(x, 0x1.7154760000000p+6f, 0x1.62e4300000000p-7f,
                                                -0x1.05c6100000000p-35f, -0x1.950d880000000p-60f);  // log(2)/64
    // rotated_in_float subtracts the half square it is given, as the cosine requires, whereas exp
    // needs +r^2/2. Passing the negated pair turns one into the other, and again both members must
    // change sign.
    const float_pair r = a.r, half_r2 = half_square(r), minus_half_r2 = {-half_r2.hi, -half_r2.lo};
    // r^3 (1/6 + r/24 + r^2/120), handed over in the place of sin(r) - r. Unlike the sine and
    // cosine tails this polynomial has even and odd powers, so its variable is r.hi and not the
    // square.
    const float tail = fmul(fmul(r.hi, fmul(r.hi, r.hi)), horner_float(expm1_tail_c, r.hi));
    // Masking gives the residue from 0 to 63 for negative k as well, so k - j is a multiple of 64
    // and the division below is exact; k / 64 by itself would round toward 0 and give a wrong q.
    // For x = -1, k is -92, j is 36 and q is -2, and 2^(36/64) exp(-0.0036) / 4 is 0.36788.
    const int k = static_cast<int>(a.k_bits), j = k & 63;
    // Used as both u and v, since T multiplies the even and the odd part of the series alike.
    const float_pair t = exp2_sixty_fourth_pair(j);
    // Holds T exp(r) before the power of two is applied. It lies between about 0.995 and 1.99, so
    // it is rounded to float's full 24 bits whatever the size of the final result.
    float scaled;
    // cos_tail is 0 because the tail above already contains all powers from r^3 on. The absolute
    // error can be 0 because the result stays near 1 or above: an error in r is then a relative
    // error of about the same size and falls under the 2^-38, unlike near a zero of the sine.
    const bool sure = rotated_in_float(t, t, r, minus_half_r2, 0.0f, tail, 0.0f, &scaled);
    *result = fmul(scaled, float_of_bits(static_cast<std::uint32_t>(((k - j) / 64 + 127) << 23)));
    // The test was made on the unscaled value, which is valid because an exact power of two does
    // not move a rounding decision. The factor comes from writing q + 127 into the exponent field:
    // q = 1 gives 0x40000000, which is 2. That is a normal float for q from -126 to 127 only, so
    // the limits on x have to keep q in that range and the product normal. *result is written even
    // when the answer is false.
    return sure;
}

}  // namespace float_detail
}  // namespace crmath
}  // namespace ridizur
