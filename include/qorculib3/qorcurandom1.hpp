/// \file
/// Random variates (raw words, integers in a range, uniform and normal floats and doubles) drawn
/// from xoroshiro64** states, the default host state global_randstate and the per-thread state
/// derivation used by the buffer fills.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorxoroshiro.hpp"
#include "qorcu_crmath.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ridizur {
namespace random {

/// The host's default state, used wherever a host call gets a null state; starts as xs64ss_state(0).
extern xoroshiro::xs64ss_state global_randstate;

/// global_randstate becomes xs64ss_state(seed); host only.
void rand_seed(std::uint32_t seed);

namespace detail {
/// st itself; on the host a null st means global_randstate (kernels must pass a valid state).
QORCU_HD inline xoroshiro::xs64ss_state* state_or_global(xoroshiro::xs64ss_state* st) {
#if QORCU_DEVICE_PASS
    return st;
#else
    return st != nullptr ? st : &global_randstate;
#endif
}
}  // namespace detail

/// One generator step, output dropped; host+GPU.
QORCU_HD inline void rand_next(xoroshiro::xs64ss_state* st) { xoroshiro::xs64ss_next(detail::state_or_global(st)); }

/// Derives a thread's state: s[0] += n (wrapping, so a negative n subtracts), then one step; host+GPU.
QORCU_HD inline void rand_state_increment(int n, xoroshiro::xs64ss_state* st) {
    st = detail::state_or_global(st);
    st->s[0] += static_cast<std::uint32_t>(n);
    xoroshiro::xs64ss_next(st);
}

namespace detail {
/// The states of `count` GPU threads or host workers, all derived from *st: entry j is *st after
/// rand_state_increment(j); *st then takes rand_state_increment(count), also for count <= 0
/// (no entries). st must not be null; host only.
std::vector<xoroshiro::xs64ss_state> derive_states(xoroshiro::xs64ss_state* st, int count);
}  // namespace detail

/// The next raw 32-bit output; host+GPU.
QORCU_HD inline std::uint32_t randui32(xoroshiro::xs64ss_state* st) {
    return xoroshiro::xs64ss_next(detail::state_or_global(st));
}

namespace detail {
/// The 16 bits of an output that randint reduces: bits 1 to 16.
QORCU_HD inline std::uint32_t randint_bits(std::uint32_t u) { return (u >> 1) & 0xFFFFu; }
}  // namespace detail

/// low + ((u >> 1) & 0xFFFF) mod (high - low) from one output u: in [low, high) for high > low,
/// at most 65536 values (so never above low + 65535); low when high <= low; host+GPU.
QORCU_HD inline int randint(int low, int high, xoroshiro::xs64ss_state* st) {
    const std::uint32_t v = detail::randint_bits(randui32(st));
    // An empty or reversed range has no sound remainder (high - low may be 0 or overflow).
    if (high <= low) return low;
    // The width in unsigned arithmetic is exact for every high > low, also where high - low
    // would overflow int; the sum stays below high.
    const std::uint32_t width = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    return low + static_cast<int>(v % width);
}

namespace detail {
/// randint's range prepared for many draws, which then need no division: its low end, its width
/// as a divisor and that divisor's multiplier. An empty or reversed range has width 1 (every draw
/// is low), and a width above 65536 acts as 65536: the 16-bit draws lie below both, so their
/// remainders agree.
struct randint_range {
    int low;
    std::uint32_t width;       // 1 .. 65536
    std::uint32_t multiplier;  // ceil(2^32 / width) modulo 2^32: 0 for width 1
};
QORCU_HD inline randint_range prepare_randint(int low, int high) {
    const std::uint32_t span = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    const std::uint32_t width = high <= low ? 1u : span < 0x10000u ? span : 0x10000u;
    return {low, width, 0xFFFFFFFFu / width + 1u};
}
/// low + v mod width for a draw v below 65536, without a division: multiplier * v modulo 2^32 is
/// the fraction v / width in 32 bits, and the remainder is that fraction times width, divided by
/// 2^32 (exact for every v below 65536 and every width up to 65536; checked exhaustively). The
/// 48-bit product is formed from the fraction's 16-bit halves in 32-bit arithmetic, where it
/// cannot overflow, so that SIMD units without a 64-bit multiplication run it too.
QORCU_HD inline int randint_reduce(const randint_range& range, std::uint32_t v) {
    const std::uint32_t fraction = range.multiplier * v;  // wraps on purpose
    const std::uint32_t low_part = ((fraction & 0xFFFFu) * range.width) >> 16;
    const std::uint32_t remainder = ((fraction >> 16) * range.width + low_part) >> 16;
    return range.low + static_cast<int>(remainder);
}
/// randint(low, high, st) over the range prepared from low and high, for a state that is not
/// null: the same output bits, reduced.
QORCU_HD inline int randint_in(const randint_range& range, xoroshiro::xs64ss_state* st) {
    return randint_reduce(range, randint_bits(xoroshiro::xs64ss_next(st)));
}
}  // namespace detail

/// u * 2^-32 in float, in [0, 1]: the 128 largest outputs round to 2^32 and give exactly 1.0; host+GPU.
QORCU_HD inline float randf(xoroshiro::xs64ss_state* st) {
    return static_cast<float>(randui32(st)) * 0x1p-32f;  // 0x2F800000
}

/// u * 2^-32 in double, exact: in [0, 1 - 2^-32], never 1.0; host+GPU.
QORCU_HD inline double rand(xoroshiro::xs64ss_state* st) {
    return static_cast<double>(randui32(st)) * 0x1p-32;  // 0x3DF0000000000000
}

/// Standard normal float by Box-Muller (cosine branch) from two randf draws; always finite, |value|
/// at most sqrt(-2 ln 2^-32), about 6.66: a first output of 0 counts as 1 (u1 = 2^-32, the least
/// nonzero randf) instead of giving ln 0; host+GPU, the same bits on both (the library's correctly
/// rounded logarithm and cosine, and a correctly rounded square root).
QORCU_HD inline float randnf(xoroshiro::xs64ss_state* st) {
    // Every other output keeps its bits: its u1 is 2^-32 or more already. u1 <= 1 and the cosine
    // is finite for every u2 in [0, 1], so no value is NaN either. A comparison, not fmaxf: the
    // draw is never NaN, and the host's fmaxf is a library call.
    const float u0 = randf(st);
    const float u1 = u0 < 0x1p-32f ? 0x1p-32f : u0;  // 0x2F800000
    const float u2 = randf(st);
    const float r = crmath::sqrtf_rn(crmath::cr_logf(u1) * -2.0f);
    float sine, cosine;
    crmath::cr_sincosf(crmath::product_rn(u2, 0x1.921fb6p+2f), &sine, &cosine);  // 0x40C90FDB, 2 pif
    return r * cosine;
}

/// Standard normal double by Box-Muller (cosine branch) from two rand draws; always finite, as
/// randnf: a first output of 0 counts as 1 (u1 = 2^-32); host+GPU, the same bits on both (the
/// library's log and cos, one sequence of IEEE operations on either side).
QORCU_HD inline double randn(xoroshiro::xs64ss_state* st) {
    const double u0 = rand(st);
    const double u1 = u0 < 0x1p-32 ? 0x1p-32 : u0;  // 0x3DF0000000000000, as in randnf
    const double u2 = rand(st);
    const double r = ::sqrt(crmath::cr_log(u1) * -2.0);
    // 0x401921FB54442D19, twice the library's pi, one ulp above the double nearest to 2 pi.
    return r * crmath::cr_cos(crmath::product_rn(u2, 0x1.921fb54442d19p+2));
}

namespace detail {
// The variates as functors, so that the buffer fills' loops and kernels inline them.
struct draw_randf {
    QORCU_HD float operator()(xoroshiro::xs64ss_state* s) const { return randf(s); }
};
struct draw_rand {
    QORCU_HD double operator()(xoroshiro::xs64ss_state* s) const { return rand(s); }
};
struct draw_randnf {
    QORCU_HD float operator()(xoroshiro::xs64ss_state* s) const { return randnf(s); }
};
struct draw_randn {
    QORCU_HD double operator()(xoroshiro::xs64ss_state* s) const { return randn(s); }
};
}  // namespace detail

}  // namespace random
}  // namespace ridizur
