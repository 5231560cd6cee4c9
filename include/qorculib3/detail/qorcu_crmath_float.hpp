// The float functions of qorcu_crmath.hpp: cr_logf, cr_sincosf, cr_expf, correctly rounded
// (round to nearest); host+GPU.
//
// Each is one sequence of IEEE double operations (a table, a polynomial, every operation rounded
// on its own, written with the _rn intrinsics in the device pass so that nvcc cannot fuse them),
// whose error is far below half a float ulp; where the double result lies so near a point halfway
// between two floats that its rounding goes the wrong way, a short table of those inputs, found by
// the exhaustive comparison with MPFR in tools/crmath/float/, gives the right float (logf has 5,
// sin 1, cos 3, exp none). That comparison over every float is the proof; the constants come from
// tools/crmath/float/make_tables.py. On a GPU, the three evaluate in float instead
// (qorcu_crmath_float_fma.hpp), and take this double evaluation only where that one cannot decide.
#pragma once

#include "../qorcu_gpu.hpp"
#include "qorcu_rounded_ops.hpp"

#include <cstdint>
#include <cstring>

namespace ridizur {
namespace crmath {
namespace float_detail {

using rounded::add;
using rounded::bits_of;
using rounded::double_of_bits;
using rounded::fadd;
using rounded::float_of_bits;
using rounded::fma_rn;
using rounded::fmul;
using rounded::mul;
using rounded::sub;

constexpr std::uint32_t quiet_nan_bits = 0x7fc00000u;
constexpr std::uint32_t infinity_bits = 0x7f800000u;

/// c[0] + t (c[1] + t (c[2] + ...)), each operation rounded in this order.
template <int N>
QORCU_HD inline double horner(const double (&c)[N], double t) {
    double p = c[N - 1];
    for (int i = N - 2; i >= 0; --i) p = add(c[i], mul(t, p));
    return p;
}

/// The nearest integer to t, |t| < 2^51, in double.
QORCU_HD inline double nearest_integer(double t) {
    const double shifter = 0x1.8p52;
    return sub(add(t, shifter), shifter);
}

/// Units in the last place of a double result within which a float midpoint sends it to the
/// table of hard cases: well above the evaluations' error (a few units).
constexpr std::uint64_t hard_margin = 64;

/// Whether y (|y| in the float range or below) lies within hard_margin of a point halfway between
/// two floats, where rounding the approximation to float may differ from rounding the exact value.
QORCU_HD inline bool near_float_midpoint(double y) {
    const std::uint64_t b = bits_of(y) & 0x7fffffffffffffffu;
    const int e = static_cast<int>(b >> 52) - 1023;
    const int dropped = e < -126 ? 29 - 126 - e : 29;  // bits below the last place of the float
    if (dropped > 52) return false;                    // below 2^-149: rounds to 0 or 2^-149
    const std::uint64_t below = b & ((std::uint64_t{1} << dropped) - 1);
    const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
    return (below > half ? below - half : half - below) <= hard_margin;
}

/// An input whose double result is too near a float midpoint, with its correctly rounded result.
struct hard_case {
    std::uint32_t input_bits;
    std::uint32_t result_bits;
};

template <int N>
QORCU_HD inline float hard_case_result(const hard_case (&cases)[N], std::uint32_t input_bits, float rounded) {
    for (const hard_case& c : cases)
        if (c.input_bits == input_bits) return float_of_bits(c.result_bits);
    return rounded;
}

// log ----------------------------------------------------------------------------------------

QORCU_HD inline float logf_hard_case(std::uint32_t input_bits, float rounded) {
    static constexpr hard_case cases[] = {{0x4c5d65a5u, 0x418f034bu},
                                          {0x5ee8984eu, 0x422e4a21u},
                                          {0x65d890d3u, 0x4254d1f9u},
                                          {0x6f31a8ecu, 0x42845a89u},
                                          {0x79e7ec37u, 0x42a1ffb7u}};
    return hard_case_result(cases, input_bits, rounded);
}

/// The bucket's float r near 1/m for m in [1, 2): the first r = 1, the last 1/2.
QORCU_HD inline float log_inverse(int bucket) {
    static constexpr float inverse[128] = {
        0x1.0000000000000p+0f, 0x1.fa11ca0000000p-1f, 0x1.f6310a0000000p-1f, 0x1.f25f640000000p-1f,
        0x1.ee9c800000000p-1f, 0x1.eae8080000000p-1f, 0x1.e741aa0000000p-1f, 0x1.e3a9180000000p-1f,
        0x1.e01e020000000p-1f, 0x1.dca01e0000000p-1f, 0x1.d92f220000000p-1f, 0x1.d5cac80000000p-1f,
        0x1.d272ca0000000p-1f, 0x1.cf26e60000000p-1f, 0x1.cbe6da0000000p-1f, 0x1.c8b2660000000p-1f,
        0x1.c5894e0000000p-1f, 0x1.c26b540000000p-1f, 0x1.bf583e0000000p-1f, 0x1.bc4fd60000000p-1f,
        0x1.b951e20000000p-1f, 0x1.b65e2e0000000p-1f, 0x1.b374840000000p-1f, 0x1.b094b40000000p-1f,
        0x1.adbe880000000p-1f, 0x1.aaf1d20000000p-1f, 0x1.a82e660000000p-1f, 0x1.a574100000000p-1f,
        0x1.a2c2a80000000p-1f, 0x1.a01a020000000p-1f, 0x1.9d79f20000000p-1f, 0x1.9ae24e0000000p-1f,
        0x1.9852f00000000p-1f, 0x1.95cbb00000000p-1f, 0x1.934c680000000p-1f, 0x1.90d4f20000000p-1f,
        0x1.8e65280000000p-1f, 0x1.8bfce80000000p-1f, 0x1.899c100000000p-1f, 0x1.87427c0000000p-1f,
        0x1.84f00c0000000p-1f, 0x1.82a4a00000000p-1f, 0x1.8060180000000p-1f, 0x1.7e22560000000p-1f,
        0x1.7beb3a0000000p-1f, 0x1.79baa60000000p-1f, 0x1.7790820000000p-1f, 0x1.756cac0000000p-1f,
        0x1.734f0c0000000p-1f, 0x1.7137860000000p-1f, 0x1.6f26020000000p-1f, 0x1.6d1a620000000p-1f,
        0x1.6b14900000000p-1f, 0x1.6914740000000p-1f, 0x1.6719f40000000p-1f, 0x1.6524f80000000p-1f,
        0x1.63356c0000000p-1f, 0x1.614b360000000p-1f, 0x1.5f66440000000p-1f, 0x1.5d867c0000000p-1f,
        0x1.5babcc0000000p-1f, 0x1.59d6200000000p-1f, 0x1.5805600000000p-1f, 0x1.56397c0000000p-1f,
        0x1.54725e0000000p-1f, 0x1.52aff60000000p-1f, 0x1.50f22e0000000p-1f, 0x1.4f38f60000000p-1f,
        0x1.4d843c0000000p-1f, 0x1.4bd3ee0000000p-1f, 0x1.4a27fa0000000p-1f, 0x1.4880520000000p-1f,
        0x1.46dce40000000p-1f, 0x1.453d9e0000000p-1f, 0x1.43a2740000000p-1f, 0x1.420b520000000p-1f,
        0x1.40782e0000000p-1f, 0x1.3ee8f40000000p-1f, 0x1.3d5d9a0000000p-1f, 0x1.3bd60e0000000p-1f,
        0x1.3a52440000000p-1f, 0x1.38d22e0000000p-1f, 0x1.3755be0000000p-1f, 0x1.35dce60000000p-1f,
        0x1.34679a0000000p-1f, 0x1.32f5ce0000000p-1f, 0x1.3187760000000p-1f, 0x1.301c820000000p-1f,
        0x1.2eb4ea0000000p-1f, 0x1.2d50a00000000p-1f, 0x1.2bef980000000p-1f, 0x1.2a91ca0000000p-1f,
        0x1.2937260000000p-1f, 0x1.27dfa40000000p-1f, 0x1.268b380000000p-1f, 0x1.2539d80000000p-1f,
        0x1.23eb7a0000000p-1f, 0x1.22a0120000000p-1f, 0x1.2157980000000p-1f, 0x1.2012020000000p-1f,
        0x1.1ecf440000000p-1f, 0x1.1d8f560000000p-1f, 0x1.1c52300000000p-1f, 0x1.1b17c60000000p-1f,
        0x1.19e0120000000p-1f, 0x1.18ab080000000p-1f, 0x1.1778a20000000p-1f, 0x1.1648d60000000p-1f,
        0x1.151b9a0000000p-1f, 0x1.13f0e80000000p-1f, 0x1.12c8b80000000p-1f, 0x1.11a3020000000p-1f,
        0x1.107fbc0000000p-1f, 0x1.0f5ee00000000p-1f, 0x1.0e40660000000p-1f, 0x1.0d24460000000p-1f,
        0x1.0c0a780000000p-1f, 0x1.0af2f80000000p-1f, 0x1.09ddba0000000p-1f, 0x1.08cabc0000000p-1f,
        0x1.07b9f20000000p-1f, 0x1.06ab5a0000000p-1f, 0x1.059eea0000000p-1f, 0x1.04949c0000000p-1f,
        0x1.038c6c0000000p-1f, 0x1.0286500000000p-1f, 0x1.0182440000000p-1f, 0x1.0000000000000p-1f};
    return inverse[bucket];
}

/// Positive finite x = 2^e m, m in [1, 2), and m's bucket (its first 7 bits after the point).
struct log_split {
    int e;
    int bucket;
    float m;
};

QORCU_HD inline log_split split_for_log(float x) {
    std::uint32_t b = bits_of(x);
    int e = -127;
    if (b < 0x00800000u) {  // subnormal: scaled exactly into the normal range
        b = bits_of(x * 0x1p23f);
        e -= 23;
    }
    return {e + static_cast<int>(b >> 23), static_cast<int>(b >> 16) & 127,
            float_of_bits((b & 0x007fffffu) | 0x3f800000u)};
}

/// log(x) in double for positive finite x: x = 2^e m, m in [1, 2) falls in one of 128 buckets with
/// a float r near 1/m, so that z = m r - 1 (|z| < 2^-7) is exact and
/// log(x) = e log(2) - log(r) + log1p(z). The first bucket has r = 1 and the last r = 1/2, so that
/// next to x = 1 the table's part cancels exactly.
QORCU_HD inline double logf_in_double(float x) {
    static constexpr double minus_log_inverse[128] = {0x0.0p+0,
                                                      0x1.7dc49e7810addp-7,
                                                      0x1.3cea5df46a5c8p-6,
                                                      0x1.b9fc0afaf91a1p-6,
                                                      0x1.1b0d90923d990p-5,
                                                      0x1.58a5b57c8e4dcp-5,
                                                      0x1.95c836cc8e3f4p-5,
                                                      0x1.d276b22db0b5dp-5,
                                                      0x1.075982498e472p-4,
                                                      0x1.253f6120a1419p-4,
                                                      0x1.42edcd9a646f2p-4,
                                                      0x1.60658ad3750c4p-4,
                                                      0x1.7da76907b12cfp-4,
                                                      0x1.9ab42252033afp-4,
                                                      0x1.b78c7d2b0edb1p-4,
                                                      0x1.d4313a96cb361p-4,
                                                      0x1.f0a30391162cap-4,
                                                      0x1.06714f3ca5972p-3,
                                                      0x1.14785c6e742bep-3,
                                                      0x1.2266f328a5acep-3,
                                                      0x1.303d74c647fddp-3,
                                                      0x1.3dfc2c26cc62bp-3,
                                                      0x1.4ba37269a55f0p-3,
                                                      0x1.5933896982097p-3,
                                                      0x1.66acd4072ad51p-3,
                                                      0x1.740f93fc037bap-3,
                                                      0x1.815c059c357ffp-3,
                                                      0x1.8e92902886d46p-3,
                                                      0x1.9bb36547dfb89p-3,
                                                      0x1.a8becdf082f1cp-3,
                                                      0x1.b5b51740fb5abp-3,
                                                      0x1.c2968890c18cbp-3,
                                                      0x1.cf6359209c5eep-3,
                                                      0x1.dc1bcdcabec8bp-3,
                                                      0x1.e8c0250aa5a60p-3,
                                                      0x1.f550a0ecb7b4bp-3,
                                                      0x1.00e6c38ad501ep-2,
                                                      0x1.071b860cd590dp-2,
                                                      0x1.0d46b3d9ab750p-2,
                                                      0x1.13686fa13a8b1p-2,
                                                      0x1.1980d34542370p-2,
                                                      0x1.1f8ffa248a2f3p-2,
                                                      0x1.2596011df763ap-2,
                                                      0x1.2b93013789d31p-2,
                                                      0x1.31871a4144190p-2,
                                                      0x1.37726827fd863p-2,
                                                      0x1.3d54f7e81f71cp-2,
                                                      0x1.432ef2f84e814p-2,
                                                      0x1.490068ec009d2p-2,
                                                      0x1.4ec9758200275p-2,
                                                      0x1.548a2aa6dd268p-2,
                                                      0x1.5a42ac334cfe4p-2,
                                                      0x1.5ff308ea793dbp-2,
                                                      0x1.659b56383e1f4p-2,
                                                      0x1.6b3bb05b59444p-2,
                                                      0x1.70d42f1789238p-2,
                                                      0x1.7664dfcb9dbd2p-2,
                                                      0x1.7bede21f7afc4p-2,
                                                      0x1.816f3fb20d49fp-2,
                                                      0x1.86e91a5b30ba1p-2,
                                                      0x1.8c5b7dad8b48dp-2,
                                                      0x1.91c67bf45a84dp-2,
                                                      0x1.972a345135159p-2,
                                                      0x1.9c86af25c0865p-2,
                                                      0x1.a1dc07915b999p-2,
                                                      0x1.a72a47a2bd9f0p-2,
                                                      0x1.ac718c598b0e4p-2,
                                                      0x1.b1b1e177dfc5cp-2,
                                                      0x1.b6eb599bcf35ep-2,
                                                      0x1.bc1e083cdad0bp-2,
                                                      0x1.c14a01ad5f034p-2,
                                                      0x1.c66f4ea3f6ff8p-2,
                                                      0x1.cb8e04fcd7ad4p-2,
                                                      0x1.d0a63b7321e65p-2,
                                                      0x1.d5b7f6a62c696p-2,
                                                      0x1.dac35526c5957p-2,
                                                      0x1.dfc856946d5c7p-2,
                                                      0x1.e4c71b0e87705p-2,
                                                      0x1.e9bfa37586206p-2,
                                                      0x1.eeb20b000ddf8p-2,
                                                      0x1.f39e5a4011e60p-2,
                                                      0x1.f884a0dbe9ecfp-2,
                                                      0x1.fd64ef2361583p-2,
                                                      0x1.011fab085ff8ap-1,
                                                      0x1.0389f052e6342p-1,
                                                      0x1.05f14d38645a4p-1,
                                                      0x1.0855c7c6b4511p-1,
                                                      0x1.0ab76d0ee14d7p-1,
                                                      0x1.0d163d019d6b8p-1,
                                                      0x1.0f7241e9b497dp-1,
                                                      0x1.11cb83007cd02p-1,
                                                      0x1.142200ec43d4dp-1,
                                                      0x1.1675ca44ba60fp-1,
                                                      0x1.18c6e0335cf09p-1,
                                                      0x1.1b154affda29fp-1,
                                                      0x1.1d610fbe77003p-1,
                                                      0x1.1faa33be70950p-1,
                                                      0x1.21f0c0105beecp-1,
                                                      0x1.2434b6fc83934p-1,
                                                      0x1.26761e85430e9p-1,
                                                      0x1.28b5007b60783p-1,
                                                      0x1.2af15fd0640b0p-1,
                                                      0x1.2d2b3fa2edc9ep-1,
                                                      0x1.2f62aa7b09549p-1,
                                                      0x1.3197a0487fe6cp-1,
                                                      0x1.33ca2c0b28995p-1,
                                                      0x1.35fa4e1336ea2p-1,
                                                      0x1.38280e2b8798bp-1,
                                                      0x1.3a53745debdfap-1,
                                                      0x1.3c7c81877320fp-1,
                                                      0x1.3ea33a5eb2f61p-1,
                                                      0x1.40c7a3ca0dcebp-1,
                                                      0x1.42e9c6a1f80bfp-1,
                                                      0x1.4509a4733bb0cp-1,
                                                      0x1.472742b53aab3p-1,
                                                      0x1.4942a7102fc0dp-1,
                                                      0x1.4b5bd75d6e276p-1,
                                                      0x1.4d72d1fb9fd0bp-1,
                                                      0x1.4f87a4c3026ebp-1,
                                                      0x1.519a4a87a3450p-1,
                                                      0x1.53aad18999b82p-1,
                                                      0x1.55b934dd40bcep-1,
                                                      0x1.57c57f416f191p-1,
                                                      0x1.59cfb3dbae887p-1,
                                                      0x1.5bd7d20271c77p-1,
                                                      0x1.5ddde50149924p-1,
                                                      0x1.5fe1ec791891ep-1,
                                                      0x1.62e42fefa39efp-1};
    // log1p(z) = z + z^2 (c2 + z (c3 + ...)), Taylor
    constexpr double log1p_tail[] = {-0x1.0000000000000p-1, 0x1.5555555555555p-2,  -0x1.0000000000000p-2,
                                     0x1.999999999999ap-3,  -0x1.5555555555555p-3, 0x1.2492492492492p-3,
                                     -0x1.0000000000000p-3};
    constexpr double ln2 = 0x1.62e42fefa39efp-1;
    const log_split v = split_for_log(x);
    const double z = sub(mul(static_cast<double>(v.m), log_inverse(v.bucket)), 1.0);
    const double table_part = add(mul(static_cast<double>(v.e), ln2), minus_log_inverse[v.bucket]);
    return add(table_part, add(z, mul(mul(z, z), horner(log1p_tail, z))));
}

// exp ----------------------------------------------------------------------------------------

/// exp(x) in double for x in [-104, 89]: x = k log(2)/64 + r, |r| <= log(2)/128, k = 64 q + j, and
/// exp(x) = 2^q 2^(j/64) exp(r). k log(2)/64 is taken off in two parts, the first exact.
QORCU_HD inline double expf_in_double(float x) {
    static constexpr double exp2_sixty_fourths[64] = {
        0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0, 0x1.0b5586cf9890fp+0,
        0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0, 0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0,
        0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0, 0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0,
        0x1.2d285a6e4030bp+0, 0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
        0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0, 0x1.4bfdad5362a27p+0,
        0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0, 0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
        0x1.6247eb03a5585p+0, 0x1.6623882552225p+0, 0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0,
        0x1.75feb564267c9p+0, 0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
        0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0, 0x1.9c49182a3f090p+0,
        0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0, 0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0,
        0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0, 0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0,
        0x1.d072d4a07897cp+0, 0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
        0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0};
    // expm1(r) = r + r^2 (c2 + r (c3 + ...)), Taylor
    constexpr double expm1_tail[] = {0x1.0000000000000p-1, 0x1.5555555555555p-3, 0x1.5555555555555p-5,
                                     0x1.1111111111111p-7, 0x1.6c16c16c16c17p-10};
    constexpr double steps_per_unit = 0x1.71547652b82fep+6;  // 64/log(2)
    constexpr double step_hi = 0x1.62e42fefa0000p-7;         // log(2)/64 to 39 bits: k step_hi exact, |k| < 2^14
    constexpr double step_lo = 0x1.cf79abc9e3b3ap-46;
    const double xd = x;
    const double kd = nearest_integer(mul(xd, steps_per_unit));
    const double r = sub(sub(xd, mul(kd, step_hi)), mul(kd, step_lo));
    const int k = static_cast<int>(kd);
    const int j = k & 63;
    const double scale = double_of_bits(static_cast<std::uint64_t>((k - j) / 64 + 1023) << 52);
    const double t = mul(exp2_sixty_fourths[j], scale);
    const double expm1_r = add(r, mul(mul(r, r), horner(expm1_tail, r)));
    return add(t, mul(t, expm1_r));
}

// sin, cos -----------------------------------------------------------------------------------

/// Below this |x| the angle is reduced in double (Cody and Waite), above it with integers.
constexpr float sincosf_small_limit = 0x1p16f;

/// Where exp(x) is a normal float below 2^128 by a margin, the device pass's float evaluation's
/// domain.
constexpr float expf_float_low = -87.0f, expf_float_high = 88.5f;

QORCU_HD inline float sinf_hard_case(std::uint32_t input_bits, float rounded) {
    static constexpr hard_case cases[] = {{0x46199998u, 0xbeb1fa5du}};
    return hard_case_result(cases, input_bits, rounded);
}

QORCU_HD inline float cosf_hard_case(std::uint32_t input_bits, float rounded) {
    static constexpr hard_case cases[] = {
        {0x5922aa80u, 0x3f08aebfu}, {0x5f18b878u, 0x3f7f14bbu}, {0x6115cb11u, 0x3f78142fu}};
    return hard_case_result(cases, input_bits, rounded);
}

/// x = step pi/32 + rest modulo 2 pi, step in [0, 64), |rest| <= pi/64 (to rounding).
struct reduced_angle {
    int step;
    double rest;
};

/// 0 <= x < 2^16: k = nearest(x 32/pi) < 2^20, and k pi/32 taken off in three parts, the first two
/// exact (33 bits each).
QORCU_HD inline reduced_angle reduced_small(float x) {
    constexpr double steps_per_radian = 0x1.45f306dc9c883p+3;  // 32/pi
    constexpr double step_1 = 0x1.921fb54400000p-4;
    constexpr double step_2 = 0x1.0b4611a600000p-38;
    constexpr double step_3 = 0x1.3198a2e037073p-73;
    const double xd = x;
    const double kd = nearest_integer(mul(xd, steps_per_radian));
    const double rest = sub(sub(sub(xd, mul(kd, step_1)), mul(kd, step_2)), mul(kd, step_3));
    return {static_cast<int>(kd) & 63, rest};
}

/// {high, low} 64-bit words of w m, m < 2^32.
QORCU_HD inline void multiply_word(std::uint64_t w, std::uint32_t m, std::uint64_t* high, std::uint64_t* low) {
    const std::uint64_t low_part = (w & 0xffffffffu) * m, high_part = (w >> 32) * m;
    *low = low_part + (high_part << 32);
    *high = (high_part >> 32) + (*low < low_part ? 1 : 0);
}

/// x >= 2^16 finite, x = m 2^e with m < 2^24 an integer: the fraction of x/(2 pi) from m times the
/// 192 bits of 1/(2 pi) after its first e (the integer part of the product drops out modulo
/// 2^192), then 64 times it split into the nearest integer and a signed 128-bit rest.
QORCU_HD inline reduced_angle reduced_large(float x) {
    static constexpr std::uint64_t inverse_two_pi[5] = {
        // 1/(2 pi) 2^-8
        0x0028be60db939105u, 0x4a7f09d5f47d4d37u, 0x7036d8a5664f10e4u, 0x107f9458eaf7aef1u, 0x586dc91b8e909374u};
    const std::uint32_t b = bits_of(x);
    const std::uint32_t m = (b & 0x007fffffu) | 0x00800000u;
    const int at = static_cast<int>(b >> 23) - 150 + 8;  // >= 1 for x >= 2^16
    std::uint64_t window[3];                             // most significant first
    for (int i = 0; i < 3; ++i) {
        const int word = (at + 64 * i) / 64, shift = (at + 64 * i) % 64;
        window[i] = shift == 0 ? inverse_two_pi[word]
                               : (inverse_two_pi[word] << shift) | (inverse_two_pi[word + 1] >> (64 - shift));
    }
    std::uint64_t h0, l0, h1, l1, h2, l2;
    multiply_word(window[2], m, &h0, &l0);
    multiply_word(window[1], m, &h1, &l1);
    multiply_word(window[0], m, &h2, &l2);
    const std::uint64_t t0 = l0, t1 = l1 + h0, t2 = l2 + h1 + (t1 < l1 ? 1 : 0);
    // 64 t = step + rest: the top 6 bits and the next 128, rounded to the nearest step.
    const std::uint64_t rest_high = (t2 << 6) | (t1 >> 58), rest_low = (t1 << 6) | (t0 >> 58);
    const int step = static_cast<int>((t2 >> 58) + (rest_high >> 63)) & 63;
    const double rest_units =
        add(static_cast<double>(static_cast<std::int64_t>(rest_high)), mul(static_cast<double>(rest_low), 0x1p-64));
    constexpr double step_length = 0x1.921fb54442d18p-4;  // pi/32
    return {step, mul(mul(rest_units, 0x1p-64), step_length)};
}

/// sin(x) and cos(x) in double, x = a.step pi/32 + a.rest: sin(x) = sin(step pi/32) cos(rest) +
/// cos(step pi/32) sin(rest), cos likewise. The table holds 0 and +-1 exactly, so that where sin or
/// cos is small only sin(rest) is left.
QORCU_HD inline void sincos_of_reduced(reduced_angle a, double* s, double* c) {
    static constexpr double sin_of_step[64] = {0x0.0p+0,
                                               0x1.917a6bc29b42cp-4,
                                               0x1.8f8b83c69a60bp-3,
                                               0x1.294062ed59f06p-2,
                                               0x1.87de2a6aea963p-2,
                                               0x1.e2b5d3806f63bp-2,
                                               0x1.1c73b39ae68c8p-1,
                                               0x1.44cf325091dd6p-1,
                                               0x1.6a09e667f3bcdp-1,
                                               0x1.8bc806b151741p-1,
                                               0x1.a9b66290ea1a3p-1,
                                               0x1.c38b2f180bdb1p-1,
                                               0x1.d906bcf328d46p-1,
                                               0x1.e9f4156c62ddap-1,
                                               0x1.f6297cff75cb0p-1,
                                               0x1.fd88da3d12526p-1,
                                               0x1.0000000000000p+0,
                                               0x1.fd88da3d12526p-1,
                                               0x1.f6297cff75cb0p-1,
                                               0x1.e9f4156c62ddap-1,
                                               0x1.d906bcf328d46p-1,
                                               0x1.c38b2f180bdb1p-1,
                                               0x1.a9b66290ea1a3p-1,
                                               0x1.8bc806b151741p-1,
                                               0x1.6a09e667f3bcdp-1,
                                               0x1.44cf325091dd6p-1,
                                               0x1.1c73b39ae68c8p-1,
                                               0x1.e2b5d3806f63bp-2,
                                               0x1.87de2a6aea963p-2,
                                               0x1.294062ed59f06p-2,
                                               0x1.8f8b83c69a60bp-3,
                                               0x1.917a6bc29b42cp-4,
                                               0x0.0p+0,
                                               -0x1.917a6bc29b42cp-4,
                                               -0x1.8f8b83c69a60bp-3,
                                               -0x1.294062ed59f06p-2,
                                               -0x1.87de2a6aea963p-2,
                                               -0x1.e2b5d3806f63bp-2,
                                               -0x1.1c73b39ae68c8p-1,
                                               -0x1.44cf325091dd6p-1,
                                               -0x1.6a09e667f3bcdp-1,
                                               -0x1.8bc806b151741p-1,
                                               -0x1.a9b66290ea1a3p-1,
                                               -0x1.c38b2f180bdb1p-1,
                                               -0x1.d906bcf328d46p-1,
                                               -0x1.e9f4156c62ddap-1,
                                               -0x1.f6297cff75cb0p-1,
                                               -0x1.fd88da3d12526p-1,
                                               -0x1.0000000000000p+0,
                                               -0x1.fd88da3d12526p-1,
                                               -0x1.f6297cff75cb0p-1,
                                               -0x1.e9f4156c62ddap-1,
                                               -0x1.d906bcf328d46p-1,
                                               -0x1.c38b2f180bdb1p-1,
                                               -0x1.a9b66290ea1a3p-1,
                                               -0x1.8bc806b151741p-1,
                                               -0x1.6a09e667f3bcdp-1,
                                               -0x1.44cf325091dd6p-1,
                                               -0x1.1c73b39ae68c8p-1,
                                               -0x1.e2b5d3806f63bp-2,
                                               -0x1.87de2a6aea963p-2,
                                               -0x1.294062ed59f06p-2,
                                               -0x1.8f8b83c69a60bp-3,
                                               -0x1.917a6bc29b42cp-4};
    // sin(r) = r + r^3 (c3 + r^2 (c5 + ...)), Taylor
    constexpr double sin_tail[] = {-0x1.5555555555555p-3, 0x1.1111111111111p-7, -0x1.a01a01a01a01ap-13,
                                   0x1.71de3a556c734p-19};
    // cos(r) = 1 + r^2 (c2 + r^2 (c4 + ...)), Taylor
    constexpr double cos_tail[] = {-0x1.0000000000000p-1, 0x1.5555555555555p-5, -0x1.6c16c16c16c17p-10,
                                   0x1.a01a01a01a01ap-16};
    const double r = a.rest, r2 = mul(r, r);
    const double sin_r = add(r, mul(mul(r, r2), horner(sin_tail, r2)));
    const double cos_r = add(1.0, mul(r2, horner(cos_tail, r2)));
    const double sin_step = sin_of_step[a.step];
    const double cos_step = sin_of_step[(a.step + 16) & 63];
    *s = add(mul(sin_step, cos_r), mul(cos_step, sin_r));
    *c = sub(mul(cos_step, cos_r), mul(sin_step, sin_r));
}

/// sin(x) and cos(x) in double for finite x >= 0.
QORCU_HD inline void sincosf_in_double(float x, double* s, double* c) {
    sincos_of_reduced(x < sincosf_small_limit ? reduced_small(x) : reduced_large(x), s, c);
}

/// float(y), or the table's result where y is too near a float midpoint.
template <float (*hard)(std::uint32_t, float)>
QORCU_HD inline float rounded(double y, std::uint32_t input_bits) {
    const float f = static_cast<float>(y);
    return near_float_midpoint(y) ? hard(input_bits, f) : f;
}

/// log(x) for positive finite x by the double evaluation.
QORCU_HD inline float logf_by_double(float x) { return rounded<logf_hard_case>(logf_in_double(x), bits_of(x)); }

struct sin_cos {
    float sin;
    float cos;
};

/// sin(x) and cos(x) for finite x >= 0 by the double evaluation.
QORCU_HD inline sin_cos sincosf_by_double(float x) {
    double s, c;
    sincosf_in_double(x, &s, &c);
    return {rounded<sinf_hard_case>(s, bits_of(x)), rounded<cosf_hard_case>(c, bits_of(x))};
}

/// exp(x) for x in [-104, 89] by the double evaluation.
QORCU_HD inline float expf_by_double(float x) { return static_cast<float>(expf_in_double(x)); }  // no hard cases

// The device pass evaluates in float (qorcu_crmath_float_fma.hpp) and takes the double evaluation
// out of line, for the few inputs whose float result is too near a midpoint, for sin and cos
// from 2^16 up and for exp's results near the ends of the float range, so that the double instructions stay off the common path.
#if QORCU_DEVICE_PASS
__attribute__((noinline)) QORCU_HD inline float logf_out_of_line(float x) { return logf_by_double(x); }
__attribute__((noinline)) QORCU_HD inline sin_cos sincosf_out_of_line(float x) { return sincosf_by_double(x); }
__attribute__((noinline)) QORCU_HD inline float expf_out_of_line(float x) { return expf_by_double(x); }
#endif

// The float evaluations of the device pass, defined in qorcu_crmath_float_fma.hpp (included at the
// end): each false where it cannot decide the rounding.
QORCU_HD inline bool logf_in_float(float x, float* result);
QORCU_HD inline bool sincosf_in_float(float x, float* s, float* c);  // 0 <= x < sincosf_small_limit
QORCU_HD inline bool expf_in_float(float x, float* result);          // expf_float_low <= x <= expf_float_high

}  // namespace float_detail

/// log(x) in float, correctly rounded (round to nearest) for every float: log(+-0) = -inf,
/// log(x < 0) = NaN, log(+inf) = +inf, NaN stays NaN; host+GPU.
QORCU_HD inline float cr_logf(float x) {
    using namespace float_detail;
    const std::uint32_t b = bits_of(x);
    if (b == 0 || b >= infinity_bits) {  // zeros, negatives, infinity, NaN
        if (x != x) return x + x;
        if (x == 0.0f) return -float_of_bits(infinity_bits);
        return x > 0.0f ? x : float_of_bits(quiet_nan_bits);
    }
#if QORCU_DEVICE_PASS
    float y;
    return __builtin_expect(logf_in_float(x, &y), 1) ? y : logf_out_of_line(x);
#else
    return logf_by_double(x);
#endif
}

/// sin(x) and cos(x) in float, each correctly rounded, from one argument reduction, for every
/// finite float (sin(-0) = -0); both NaN for infinities and NaN; host+GPU.
QORCU_HD inline void cr_sincosf(float x, float* s, float* c) {
    using namespace float_detail;
    const std::uint32_t magnitude_bits = bits_of(x) & 0x7fffffffu;
    if (magnitude_bits >= infinity_bits) {
        *s = *c = float_of_bits(quiet_nan_bits);
        return;
    }
    const float a = float_of_bits(magnitude_bits);
#if QORCU_DEVICE_PASS
    sin_cos y;
    if (!__builtin_expect(a < sincosf_small_limit && sincosf_in_float(a, &y.sin, &y.cos), 1))
        y = sincosf_out_of_line(a);
#else
    const sin_cos y = sincosf_by_double(a);
#endif
    *s = magnitude_bits == bits_of(x) ? y.sin : -y.sin;
    *c = y.cos;
}

/// exp(x) in float, correctly rounded for every float, subnormal results included: +inf past
/// about 88.72, +0 below about -103.97, exp(-inf) = +0, NaN stays NaN; host+GPU.
QORCU_HD inline float cr_expf(float x) {
    using namespace float_detail;
    if (x != x) return x + x;
    if (x > 89.0f) return float_of_bits(infinity_bits);
    if (x < -104.0f) return 0.0f;
#if QORCU_DEVICE_PASS
    float y;
    const bool sure = x >= expf_float_low && x <= expf_float_high && expf_in_float(x, &y);
    return __builtin_expect(sure, 1) ? y : expf_out_of_line(x);
#else
    return expf_by_double(x);
#endif
}

}  // namespace crmath
}  // namespace ridizur

#include "qorcu_crmath_float_fma.hpp"
