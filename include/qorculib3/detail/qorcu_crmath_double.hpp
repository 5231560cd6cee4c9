// The double functions of qorcu_crmath.hpp: cr_log, cr_cos, cr_sincospi, cr_exp; host+GPU.
//
// One sequence of IEEE basic operations on both sides, so that host and GPU give the same bits by
// construction: on the host every operation rounds by itself (the library builds with
// -ffp-contract=off), in device code each one is an explicit round-to-nearest intrinsic, which
// nvcc never fuses. Exact products come from Veltkamp splitting and Dekker's product (no fma: the
// baseline x86-64 has none in hardware). Each function reduces its argument with a small table
// (read-only global memory on the device) and evaluates in double-double to a relative error below
// about 2^-97 before its one final rounding, so the results are correctly rounded but for inputs
// whose exact value lies within that distance of a rounding boundary (there is no slower fallback
// for those; tools/crmath/double/ measures the outcome against MPFR: none among 9 x 10^8). The
// coefficients and tables are MPFR's roundings, printed by tools/crmath/double/constants.cpp.
#pragma once

#include "../qorcu_gpu.hpp"
#include "qorcu_rounded_ops.hpp"

#include <cstdint>
#include <cstring>

// The tables: in device code global memory read through the read-only cache (indices differ from
// thread to thread, which constant memory would serialise), plain constants on the host.
#if QORCU_DEVICE_PASS
#define QORCU_CRMATH_DOUBLE_TABLE __device__
#else
#define QORCU_CRMATH_DOUBLE_TABLE
#endif

namespace ridizur {
namespace crmath {
namespace double_detail {

using rounded::add;
using rounded::bits_of;
using rounded::div;
using rounded::double_of_bits;
using rounded::mul;
using rounded::sub;

constexpr std::uint64_t sign_bit = 0x8000000000000000u;
constexpr std::uint64_t infinity_bits = 0x7FF0000000000000u;
constexpr std::uint64_t quiet_nan_bits = 0x7FF8000000000000u;
constexpr double round_to_integer = 0x1.8p52;  // (t + it) - it is t rounded to an integer, |t| < 2^51

QORCU_HD inline double abs_of(double x) { return double_of_bits(bits_of(x) & ~sign_bit); }
QORCU_HD inline double with_sign_of(double magnitude, double sign) {
    return double_of_bits(bits_of(magnitude) | (bits_of(sign) & sign_bit));
}
/// 2^n for n in [-1022, 1023].
QORCU_HD inline double pow2(int n) { return double_of_bits(static_cast<std::uint64_t>(n + 1023) << 52); }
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
QORCU_HD inline dd negated(dd a) { return {-a.hi, -a.lo}; }

/// a / b.
QORCU_HD inline dd dd_div(dd a, dd b) {
    const double q = div(a.hi, b.hi);
    const dd p = two_prod(q, b.hi);
    const double rest = sub(add(sub(sub(a.hi, p.hi), p.lo), a.lo), mul(q, b.lo));  // a.hi - p.hi is exact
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

/// log's reduction, by the 7 leading fraction bits i of m in [1, 2): {r, -log(r) hi, lo} with r
/// the double nearest 1/c (c = 1 and 2 at the ends, else the middle of i's interval), less log(2)
/// from i = 53 on, where log(x) takes one more log(2), so that |E log 2 + table| and log1p(m r - 1)
/// never cancel by more than a few bits and log(x) near 1 keeps its relative accuracy.
QORCU_CRMATH_DOUBLE_TABLE constexpr double log_table[128][3] = {
    {0x1p+0, 0x0p+0, 0x0p+0},
    {0x1.fa11caa01fa12p-1, 0x1.7dc475f810a69p-7, 0x1.74944bc161072p-61},
    {0x1.f6310aca0dbb5p-1, 0x1.3cea44346a584p-6, -0x1.865ad48159dp-61},
    {0x1.f25f644230ab5p-1, 0x1.b9fc027af919ap-6, -0x1.90ae69229dc86p-60},
    {0x1.ee9c7f8458e02p-1, 0x1.1b0d98923d97fp-5, -0x1.74d7444dd6241p-59},
    {0x1.eae807aba01ebp-1, 0x1.58a5bafc8e4d3p-5, -0x1.cab8569c56e4p-64},
    {0x1.e741aa59750e4p-1, 0x1.95c830ec8e3f2p-5, 0x1.eb41d00a417e9p-60},
    {0x1.e3a9179dc1a73p-1, 0x1.d276b8adb0b56p-5, 0x1.078f14c95ff53p-59},
    {0x1.e01e01e01e01ep-1, 0x1.075983598e471p-4, 0x1.006d2999e22dcp-58},
    {0x1.dca01dca01dcap-1, 0x1.253f62f0a1417p-4, 0x1.1f6d34e01d981p-61},
    {0x1.d92f2231e7f8ap-1, 0x1.42edcbea646eep-4, -0x1.511583653349bp-58},
    {0x1.d5cac807572b2p-1, 0x1.60658a93750c4p-4, -0x1.f108b1d8436d3p-59},
    {0x1.d272ca3fc5b1ap-1, 0x1.7da766d7b12dp-4, 0x1.a2240644d7da2p-59},
    {0x1.cf26e5c44bfc6p-1, 0x1.9ab42462033aep-4, -0x1.a099e1c184e8ep-59},
    {0x1.cbe6d9601cbe7p-1, 0x1.b78c82bb0edap-4, -0x1.3ef0e61f9b03cp-58},
    {0x1.c8b265afb8a42p-1, 0x1.d4313d66cb35dp-4, 0x1.b90dd951d90fap-58},
    {0x1.c5894d10d4986p-1, 0x1.f0a30c01162a4p-4, 0x1.8be64b8b7759bp-59},
    {0x1.c26b5392ea01cp-1, 0x1.0671512ca596fp-3, -0x1.2f39b81479b67p-58},
    {0x1.bf583ee868d8bp-1, 0x1.14785846742acp-3, 0x1.94409f1d3f83ap-60},
    {0x1.bc4fd65883e7bp-1, 0x1.2266f190a5acdp-3, -0x1.dab840e7f6177p-57},
    {0x1.b951e2b18ff23p-1, 0x1.303d718e47fd5p-3, -0x1.b5ae71f658247p-57},
    {0x1.b65e2e3beee05p-1, 0x1.3dfc2b0ecc62ap-3, 0x1.ba62b8c13f7f4p-57},
    {0x1.b37484ad806cep-1, 0x1.4ba36f39a55e5p-3, -0x1.f767e433c98aap-57},
    {0x1.b094b31d922a4p-1, 0x1.59338d9982085p-3, 0x1.8d16eaaba9419p-57},
    {0x1.adbe87f94905ep-1, 0x1.66acd4272ad51p-3, -0x1.9201c9c3d5165p-59},
    {0x1.aaf1d2f87ebfdp-1, 0x1.740f8f54037a3p-3, 0x1.6d9bf9d57b326p-58},
    {0x1.a82e65130e159p-1, 0x1.815c0a14357e9p-3, 0x1.141b7f8c5fa9ep-58},
    {0x1.a574107688a4ap-1, 0x1.8e928de886d41p-3, 0x1.2589eb96a624p-59},
    {0x1.a2c2a87c51cap-1, 0x1.9bb362e7dfb85p-3, -0x1.51439c1ff83e7p-58},
    {0x1.a01a01a01a01ap-1, 0x1.a8becfc882f19p-3, -0x1.a8c37918c39ebp-58},
    {0x1.9d79f176b682dp-1, 0x1.b5b519e8fb5a6p-3, -0x1.d5d8023e61e5fp-57},
    {0x1.9ae24ea5510dap-1, 0x1.c2968558c18c2p-3, 0x1.6108e3ae024acp-60},
    {0x1.9852f0d8ec0ffp-1, 0x1.cf6354e09c5ddp-3, 0x1.339a07d55b696p-57},
    {0x1.95cbb0be377aep-1, 0x1.dc1bca0abec7bp-3, 0x1.c698a33316dfbp-58},
    {0x1.934c67f9b2ce6p-1, 0x1.e8c0252aa5a6p-3, -0x1.dc074737f9135p-60},
    {0x1.90d4f120190d5p-1, 0x1.f550a564b7b37p-3, -0x1.13a09202fe73dp-57},
    {0x1.8e6527af1373fp-1, 0x1.00e6c45ad501dp-2, -0x1.3b9568ff6feadp-57},
    {0x1.8bfce8062ff3ap-1, 0x1.071b85fcd590dp-2, 0x1.08b83fcbdef4p-57},
    {0x1.899c0f601899cp-1, 0x1.0d46b579ab74bp-2, 0x1.21f640e1e5ec9p-56},
    {0x1.87427bcc092b9p-1, 0x1.136870293a8bp-2, 0x1.86cc531dba494p-57},
    {0x1.84f00c2780614p-1, 0x1.1980d2dd4236fp-2, -0x1.02c2e4f1b2eb9p-56},
    {0x1.82a4a0182a4ap-1, 0x1.1f8ff9e48a2f3p-2, -0x1.93fbf3418960dp-57},
    {0x1.8060180601806p-1, 0x1.2596010df763ap-2, -0x1.9eed8ae0ebd3cp-59},
    {0x1.7e225515a4f1dp-1, 0x1.2b9303ab89d25p-2, -0x1.85ad7f614ab51p-58},
    {0x1.7beb3922e017cp-1, 0x1.31871c9544185p-2, -0x1.ea3598981366fp-57},
    {0x1.79baa6bb6398bp-1, 0x1.3772662bfd85cp-2, 0x1.02a7589fba088p-57},
    {0x1.77908119ac60dp-1, 0x1.3d54fa5c1f71p-2, 0x1.53668e578d9cdp-58},
    {0x1.756cac201756dp-1, 0x1.432ef2a04e813p-2, -0x1.83262e2b59206p-57},
    {0x1.734f0c541fe8dp-1, 0x1.49006804009dp-2, -0x1.bff0d07c5df6dp-59},
    {0x1.713786d9c7c09p-1, 0x1.4ec9732600269p-2, -0x1.1aa87d977dc5ep-56},
    {0x1.6f26016f26017p-1, 0x1.548a2c3add263p-2, -0x1.58ce7bf1846eep-56},
    {0x1.6d1a62681c861p-1, 0x1.5a42ab0f4cfe2p-2, -0x1.c6bcb7dee9a3dp-56},
    {0x1.6b1490aa31a3dp-1, 0x1.5ff3070a793d4p-2, -0x1.063077d7e37b7p-56},
    {0x1.691473a88d0cp-1, -0x1.602d08af091ecp-2, -0x1.a45db7cfd923p-56},
    {0x1.6719f3601671ap-1, -0x1.5a8cadbbedfa1p-2, -0x1.64f5081307f22p-60},
    {0x1.6524f853b4aa3p-1, -0x1.54f431b7be1a8p-2, 0x1.0b3f6ef6ae452p-58},
    {0x1.63356b88ac0dep-1, -0x1.4f637ebba981p-2, 0x1.68cb3124b9245p-56},
    {0x1.614b36831ae94p-1, -0x1.49da7f3bcc42p-2, 0x1.d964a168ccacbp-57},
    {0x1.5f66434292dfcp-1, -0x1.44591e0539f49p-2, -0x1.a76d6dc2782dap-59},
    {0x1.5d867c3ece2a5p-1, -0x1.3edf463c1683ep-2, 0x1.c852fe587def8p-57},
    {0x1.5babcc647fa91p-1, -0x1.396ce359bbf53p-2, 0x1.5c5663663d163p-59},
    {0x1.59d61f123ccaap-1, -0x1.3401e12aecbap-2, -0x1.f95523adc5c9fp-57},
    {0x1.580560158056p-1, -0x1.2e9e2bce12286p-2, 0x1.f3ed72e23e134p-57},
    {0x1.56397ba7c52e2p-1, -0x1.2941afb186b7cp-2, -0x1.6a4678ebaa3p-59},
    {0x1.54725e6bb82fep-1, -0x1.23ec5991eba49p-2, -0x1.76eba35bbf0dfp-61},
    {0x1.52aff56a8054bp-1, -0x1.1e9e1678899f5p-2, -0x1.64b0dd2687939p-58},
    {0x1.50f22e111c4c5p-1, -0x1.1956d3b9bc2f9p-2, -0x1.0e75a3542856fp-58},
    {0x1.4f38f62dd4c9bp-1, -0x1.14167ef367784p-2, -0x1.ef824daaf53e9p-56},
    {0x1.4d843bedc2c4cp-1, -0x1.0edd060b78082p-2, -0x1.2d4b610d7d4f5p-57},
    {0x1.4bd3edda68fe1p-1, -0x1.09aa572e6c6d4p-2, -0x1.f9e17343426a9p-56},
    {0x1.4a27fad76014ap-1, -0x1.047e60cde83b7p-2, -0x1.08869cbf9e344p-56},
    {0x1.488052201488p-1, -0x1.feb2233ea07cbp-3, -0x1.8de00938b4c3p-61},
    {0x1.46dce34596066p-1, -0x1.f474b134df228p-3, 0x1.9f1df7b5daab7p-60},
    {0x1.453d9e2c776cap-1, -0x1.ea4449f04aaf5p-3, 0x1.f33919ab94074p-57},
    {0x1.43a2730abee4dp-1, -0x1.e020cc6235ab5p-3, 0x1.f0adb91423f18p-57},
    {0x1.420b5265e5951p-1, -0x1.d60a17f903514p-3, 0x1.50df841a71b7ap-57},
    {0x1.40782d10e6566p-1, -0x1.cc000c9db3c52p-3, -0x1.67a2a8500729ep-58},
    {0x1.3ee8f42a5af07p-1, -0x1.c2028ab17f9b5p-3, -0x1.c11aa3853a5fp-57},
    {0x1.3d5d991aa75c6p-1, -0x1.b811730b823d4p-3, 0x1.d7c46328983c6p-58},
    {0x1.3bd60d9232955p-1, -0x1.ae2ca6f672bd8p-3, 0x1.a4a356155f779p-57},
    {0x1.3a524387ac822p-1, -0x1.a454082e6ab03p-3, 0x1.e0df823a3cb3dp-58},
    {0x1.38d22d366088ep-1, -0x1.9a8778debaa3ap-3, -0x1.28fbfb0e3f0fcp-58},
    {0x1.3755bd1c945eep-1, -0x1.90c6db9fcbcdbp-3, 0x1.357718d7ca4cfp-58},
    {0x1.35dce5f9f2af8p-1, -0x1.871213750e994p-3, 0x1.a97a0ca115d6p-57},
    {0x1.34679ace01346p-1, -0x1.7d6903caf5acdp-3, 0x1.0b17c301d6e14p-57},
    {0x1.32f5ced6a1dfap-1, -0x1.73cb9074fd14dp-3, 0x1.721a000b4cf01p-57},
    {0x1.3187758e9ebb6p-1, -0x1.6a399dabbd383p-3, -0x1.76332bd4b341fp-57},
    {0x1.301c82ac4026p-1, -0x1.60b3100b09474p-3, -0x1.526cee0fd7f4ap-57},
    {0x1.2eb4ea1fed14bp-1, -0x1.5737cc9018cddp-3, 0x1.00b28ef013c72p-57},
    {0x1.2d50a012d50ap-1, -0x1.4dc7b897bc1c7p-3, -0x1.b60ae1ff0e82ep-59},
    {0x1.2bef98e5a3711p-1, -0x1.4462b9dc9b3dcp-3, 0x1.85388d830c709p-59},
    {0x1.2a91c92f3c105p-1, -0x1.3b08b6757f2a7p-3, -0x1.5e1ad9be0a4cdp-57},
    {0x1.293725bb804a5p-1, -0x1.31b994d3a4f86p-3, 0x1.1238b5efe0665p-57},
    {0x1.27dfa38a1ce4dp-1, -0x1.28753bc11aba2p-3, 0x1.7394d9fa33313p-57},
    {0x1.268b37cd60127p-1, -0x1.1f3b925f25d44p-3, -0x1.08b27be4e6b15p-57},
    {0x1.2539d7e9177b2p-1, -0x1.160c8024b27bp-3, 0x1.355bfd870afebp-59},
    {0x1.23eb79717605bp-1, -0x1.0ce7ecdccc28bp-3, -0x1.1b57fea88da98p-59},
    {0x1.22a0122a0122ap-1, -0x1.03cdc0a51ec0dp-3, -0x1.19e2d3f8b7d1p-57},
    {0x1.21579804855e6p-1, -0x1.f57bc7d9005dbp-4, 0x1.d361574fb24e2p-58},
    {0x1.2012012012012p-1, -0x1.e3707ee30487bp-4, -0x1.9399d9aaf3b33p-59},
    {0x1.1ecf43c7fb84cp-1, -0x1.d179788219362p-4, 0x1.b12841044a96cp-58},
    {0x1.1d8f5672e4abdp-1, -0x1.bf968769fca18p-4, 0x1.06e4fb7af9c69p-58},
    {0x1.1c522fc1ce059p-1, -0x1.adc77ee5aea8ep-4, -0x1.d7d8f39bee658p-58},
    {0x1.1b17c67f2bae3p-1, -0x1.9c0c32d4d254dp-4, 0x1.627a0e199f569p-58},
    {0x1.19e0119e0119ep-1, -0x1.8a6477a91dc29p-4, 0x1.3d4190a482421p-58},
    {0x1.18ab083902bdbp-1, -0x1.78d02263d82d7p-4, -0x1.cbca5b4fdb87ep-58},
    {0x1.1778a191bd684p-1, -0x1.674f089365a78p-4, -0x1.ca64e9980e048p-59},
    {0x1.1648d50fc3201p-1, -0x1.55e10050e0382p-4, -0x1.9a0629e3973e4p-58},
    {0x1.151b9a3fdd5c9p-1, -0x1.4485e03dbdfbp-4, -0x1.3ba349aadbc6dp-58},
    {0x1.13f0e8d344724p-1, -0x1.333d7f8183f4ap-4, 0x1.adaa06e211e9ep-59},
    {0x1.12c8b89edc0acp-1, -0x1.2207b5c7854a1p-4, -0x1.b3f0431efb154p-58},
    {0x1.11a3019a74826p-1, -0x1.10e45b3cae829p-4, -0x1.9b5ed72e6d974p-58},
    {0x1.107fbbe01108p-1, -0x1.ffa6911ab9309p-5, 0x1.cd9f1f95c2ef1p-59},
    {0x1.0f5edfab325a2p-1, -0x1.dda8adc67ee59p-5, 0x1.31936790bb3b2p-59},
    {0x1.0e40655826011p-1, -0x1.bbcebfc68f424p-5, 0x1.cd1862f854848p-59},
    {0x1.0d24456359e3ap-1, -0x1.9a187b573de81p-5, -0x1.b13b26f298a6ap-64},
    {0x1.0c0a7868b4171p-1, -0x1.788595a3577c8p-5, -0x1.2f7c4c5b3c8bdp-62},
    {0x1.0af2f722eecb5p-1, -0x1.5715c4c03cee1p-5, -0x1.5101dc4ebf91fp-59},
    {0x1.09ddba6af836p-1, -0x1.35c8bfaa13069p-5, 0x1.50830a65543a8p-63},
    {0x1.08cabb37565e2p-1, -0x1.149e3e4005a8dp-5, 0x1.a9a4168fcebebp-60},
    {0x1.07b9f29b8eae2p-1, -0x1.e72bf2813ce6ap-6, 0x1.8a4bba6a354fap-60},
    {0x1.06ab59c7912fbp-1, -0x1.a55f548c5c427p-6, -0x1.f60d2fc36a0d9p-61},
    {0x1.059eea0727586p-1, -0x1.63d6178690bbep-6, 0x1.18ed4d357c9dcp-60},
    {0x1.04949cc1664c5p-1, -0x1.228fb1fea2e0ap-6, -0x1.3284991fe3d5cp-61},
    {0x1.038c6b78247fcp-1, -0x1.c317384c75f0dp-7, -0x1.806208c04c21fp-61},
    {0x1.02864fc7729e9p-1, -0x1.41929f968330cp-7, -0x1.3aae809b43ddp-61},
    {0x1.0182436517a37p-1, -0x1.8121214586b02p-8, 0x1.c7d68c0d910f2p-62},
    {0x1p-1, 0x0p+0, 0x0p+0},
};

/// log1p(z) for |z| <= 2^-7: 2 atanh(s) with s = z / (2 + z), |s| < 2^-7.9, as 2 s (1 + s^2/3 + ...
/// + s^10/11).
QORCU_HD inline dd log1p_small(dd z) {
    const dd s = dd_div(z, dd_add(dd{2.0, 0.0}, z));
    const dd s2 = dd_mul(s, s);
    const double tail = poly(s2.hi, 0x1.2492492492492p-3, 0x1.c71c71c71c71cp-4, 0x1.745d1745d1746p-4);
    const dd p = poly_dd(s2, tail, dd{1.0, 0.0}, dd{0x1.5555555555555p-2, 0x1.5555555555555p-56},
                         dd{0x1.999999999999ap-3, -0x1.999999999999ap-57});
    const dd l = dd_mul(s, p);
    return {mul(2.0, l.hi), mul(2.0, l.lo)};
}

/// log(x) in double-double for a positive finite x: x = 2^e m, m in [1, 2), log x = E log 2 -
/// log r + log1p(m r - 1) with r from log_table (m r - 1 is exact).
QORCU_HD inline dd log_dd(double x) {
    std::uint64_t b = bits_of(x);
    int e = 0;
    if (b < 0x0010000000000000u) {  // subnormal: made normal exactly
        b = bits_of(mul(x, 0x1p54));
        e = -54;
    }
    const int i = static_cast<int>(b >> 45) & 127;
    e += static_cast<int>(b >> 52) - 1023 + (i >= 53 ? 1 : 0);
    const double m = double_of_bits((b & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
    const dd p = two_prod(m, log_table[i][0]);
    const dd z = fast_two_sum(sub(p.hi, 1.0), p.lo);  // p.hi - 1 is exact
    const double ed = static_cast<double>(e);
    const dd e_ln2 = two_prod(ed, ln2_hi);
    const dd head =
        dd_add(fast_two_sum(e_ln2.hi, add(e_ln2.lo, mul(ed, ln2_lo))), dd{log_table[i][1], log_table[i][2]});
    return dd_add(head, log1p_small(z));
}

/// 2^(j/64) for j = 0 .. 63, as double-doubles.
QORCU_CRMATH_DOUBLE_TABLE constexpr double exp_table[64][2] = {
    {0x1p+0, 0x0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

/// exp(r) for |r| <= log(2)/128 (a little more is fine): Taylor to r^10.
QORCU_HD inline dd exp_small(dd r) {
    const double tail = poly(r.hi, 0x1.1111111111111p-7, 0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13,
                             0x1.a01a01a01a01ap-16, 0x1.71de3a556c734p-19, 0x1.27e4fb7789f5cp-22);
    return poly_dd(r, tail, dd{1.0, 0.0}, dd{1.0, 0.0}, dd{0.5, 0.0}, dd{0x1.5555555555555p-3, 0x1.5555555555555p-57},
                   dd{0x1.5555555555555p-5, 0x1.5555555555555p-59});
}

/// exp(x) as 2^k v, for -750 < x <= 710: x = (64 k + j) log(2)/64 + r with |r| <= log(2)/128 up to
/// the rounding of 64 k + j, v = 2^(j/64) exp(r). log(2)/64 comes in three parts, the first of 36
/// bits, so that (64 k + j) times it and x minus that product are exact.
struct exp_scaled {
    dd v;
    int k;
};
QORCU_HD inline exp_scaled exp_dd(double x) {
    const double n = sub(add(mul(x, 0x1.71547652b82fep+6), round_to_integer), round_to_integer);
    const dd p1 = two_prod(n, 0x1.cf79abc9e3b3ap-46);
    const dd r = two_sum(sub(x, mul(n, 0x1.62e42fefap-7)), -p1.hi);
    const dd rr = fast_two_sum(r.hi, sub(sub(r.lo, p1.lo), mul(n, -0x1.ff0342542fc33p-100)));
    const int ni = static_cast<int>(n), j = ni & 63;
    return {dd_mul(dd{exp_table[j][0], exp_table[j][1]}, exp_small(rr)), (ni - j) / 64};
}

/// {sin(j/32), cos(j/32)} for j = 0 .. 26, as double-doubles.
QORCU_CRMATH_DOUBLE_TABLE constexpr double sincos_table[27][4] = {
    {0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0},
    {0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60, 0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55},
    {0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59, 0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55},
    {0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60, 0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55},
    {0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59, 0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55},
    {0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57, 0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55},
    {0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59, 0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55},
    {0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57, 0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57},
    {0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57, 0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55},
    {0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56, 0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55},
    {0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63, 0x1.e733ea0193d4p-1, -0x1.6428b3546ce13p-55},
    {0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57, 0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58},
    {0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57, 0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58},
    {0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56, 0x1.d653f073e404p-1, -0x1.76236434bec37p-55},
    {0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56, 0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55},
    {0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57, 0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56},
    {0x1.eaee8744b05fp-2, -0x1.789b43c9b027dp-58, 0x1.c1528065b7d5p-1, -0x1.892111312e828p-55},
    {0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55, 0x1.b96eeef58840ep-1, 0x1.45a3cc78fadep-58},
    {0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55, 0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56},
    {0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56, 0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57},
    {0x1.2b91dea88421ep-1, -0x1.fa371db216abp-55, 0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55},
    {0x1.386597456282bp-1, -0x1.10fada93b07a8p-56, 0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55},
    {0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55, 0x1.8bb105a5dc9p-1, 0x1.863e03e9474c1p-55},
    {0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55, 0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57},
    {0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55, 0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57},
    {0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55, 0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56},
    {0x1.73b7680dea578p-1, -0x1.2248306dc12a2p-56, 0x1.6018526f563dfp-1, 0x1.46ca5e0e432dp-55},
};

/// sin(u) and cos(u) for |u| <= pi/4 (a little more is fine) from |u| = j/32 + h, |h| <= 1/64:
/// the table's values at j/32 and Taylor polynomials of sin(h) (to h^11) and cos(h) (to h^10).
struct sincos_parts {
    dd sin_h, cos_h, sin_a, cos_a;
    bool negative;

    QORCU_HD dd sin_u() const {
        const dd v = dd_add(dd_mul(sin_a, cos_h), dd_mul(cos_a, sin_h));
        return negative ? negated(v) : v;
    }
    QORCU_HD dd cos_u() const { return dd_add(dd_mul(cos_a, cos_h), negated(dd_mul(sin_a, sin_h))); }
};
QORCU_HD inline sincos_parts sincos_split(dd u) {
    const bool negative = u.hi < 0.0;
    const dd a = negative ? negated(u) : u;
    const double j = sub(add(mul(a.hi, 32.0), round_to_integer), round_to_integer);
    const dd h = fast_two_sum(sub(a.hi, mul(j, 0x1p-5)), a.lo);  // a.hi - j/32 is exact
    const dd z = dd_mul(h, h);
    const dd s =
        poly_dd(z, poly(z.hi, -0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19, -0x1.ae64567f544e4p-26),
                dd{-0x1.5555555555555p-3, -0x1.5555555555555p-57}, dd{0x1.1111111111111p-7, 0x1.1111111111111p-63});
    const dd c = poly_dd(z, poly(z.hi, -0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-16, -0x1.27e4fb7789f5cp-22),
                         dd{-0.5, 0.0}, dd{0x1.5555555555555p-5, 0x1.5555555555555p-59});
    const double* t = sincos_table[static_cast<int>(j)];
    return {dd_add(h, dd_mul(dd_mul(h, z), s)), dd_add(dd{1.0, 0.0}, dd_mul(z, c)), dd{t[0], t[1]}, dd{t[2], t[3]},
            negative};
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

/// cos(x) in double-double for |x| <= 2^20 pi.
QORCU_HD inline dd cos_dd(double x) {
    const cos_reduced red = cos_reduce(x);
    // Quadrants 0 to 3: cos r, -sin r, -cos r, sin r.
    const sincos_parts p = sincos_split(red.r);
    const dd v = red.k & 1 ? p.sin_u() : p.cos_u();
    return (red.k + 1) & 2 ? negated(v) : v;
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
        const sincos_parts p = sincos_split(pi_times(f));
        sf = p.sin_u();
        cf = p.cos_u();
    }
    switch (static_cast<int>(n) & 3) {
    case 0: *s = sf, *c = cf; break;
    case 1: *s = cf, *c = negated(sf); break;
    case 2: *s = negated(sf), *c = negated(cf); break;
    default: *s = negated(cf), *c = sf; break;
    }
}

// The functions behind the public ones: special values first, then the evaluation, rounded.
QORCU_HD inline double log_rounded(double x) {
    if (!(x > 0.0))
        return x == 0.0 ? -double_of_bits(infinity_bits) : x != x ? add(x, x) : double_of_bits(quiet_nan_bits);
    if (bits_of(x) >= infinity_bits) return x;
    return log_dd(x).hi;
}

QORCU_HD inline double cos_rounded(double x) {
    if (!(abs_of(x) <= 0x1.921fb54442d18p+21)) return x != x ? add(x, x) : double_of_bits(quiet_nan_bits);
    return cos_dd(x).hi;
}

QORCU_HD inline void sincospi_rounded(double x, double* s, double* c) {
    if (!(abs_of(x) < double_of_bits(infinity_bits))) {
        *s = *c = sub(x, x);
        return;
    }
    dd sv, cv;
    sincospi_dd(x, &sv, &cv);
    *s = sv.hi == 0.0 ? mul(x, 0.0) : sv.hi;
    *c = add(cv.hi, 0.0);  // -0 becomes +0
}

QORCU_HD inline double exp_rounded(double x) {
    if (!(x > -750.0)) return x != x ? add(x, x) : 0.0;
    if (x > 710.0) return double_of_bits(infinity_bits);
    const exp_scaled e = exp_dd(x);
    return scale_rounded(e.v, e.k);
}

}  // namespace double_detail

/// log(x) in double: correctly rounded in round-to-nearest but for inputs within about 2^-97 of a
/// rounding boundary (at most 1 ulp everywhere); subnormals included, log(+-0) = -inf, negative
/// x gives NaN, +inf and NaN propagate; host+GPU, the same bits on both.
QORCU_HD inline double cr_log(double x) { return double_detail::log_rounded(x); }

/// cos(x) in double, to the same accuracy as cr_log, for |x| <= 2^20 pi (the xoroshiro normals
/// pass angles in [0, 2 pi]); beyond that and for infinities the result is NaN, as for NaN;
/// host+GPU, the same bits on both.
QORCU_HD inline double cr_cos(double x) { return double_detail::cos_rounded(x); }

/// sin(pi x) and cos(pi x) in double, pi x taken exactly, to the same accuracy as cr_log, for
/// every finite x (x reduced modulo 2 exactly); sin(pi n) is a zero of the sign of n, cos(pi (n +
/// 1/2)) is +0, infinities and NaN give NaN; host+GPU, the same bits on both.
QORCU_HD inline void cr_sincospi(double x, double* s, double* c) { double_detail::sincospi_rounded(x, s, c); }

/// exp(x) in double, to the same accuracy as cr_log, for every x: overflow gives +inf, results
/// below 2^-1022 are rounded once at the subnormals' grid (0 below half the least one), NaN
/// propagates; host+GPU, the same bits on both.
QORCU_HD inline double cr_exp(double x) { return double_detail::exp_rounded(x); }

}  // namespace crmath
}  // namespace ridizur

#undef QORCU_CRMATH_DOUBLE_TABLE
