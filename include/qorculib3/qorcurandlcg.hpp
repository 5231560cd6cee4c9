/// \file
/// Linear congruential generators: a 32-bit and a 64-bit family whose whole state is one integer
/// seed, with uniform and normal variates for host and GPU. Their device buffer fills live in
/// qorcuarray_dops.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcu_crmath.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ridizur {
namespace random {
namespace lcg {

// The 64-bit family speaks of long seeds; the library assumes LP64 throughout.
static_assert(std::is_same<long, std::int64_t>::value, "long must be 64 bits");

// Each with a device copy, as the library constants (QORCU_CONSTANT).
QORCU_CONSTANT constexpr int dpr32_mod = 536870912;  ///< 2^29
/// Multiplier of the 32-bit generator.
QORCU_CONSTANT constexpr int dpr32_mult = 25137;
QORCU_CONSTANT constexpr long random_dpr64_mod = 4294967295L;  ///< 2^32 - 1
/// Multiplier of the 64-bit generator.
QORCU_CONSTANT constexpr long random_dpr64_mult = 1201633L;

namespace detail {
/// seed = (mult * seed + 1) mod m, taken in [0, m - 1]: product and sum wrap in the width of Int
/// (computed in the unsigned type U, so the wrap is defined), then the truncating remainder of
/// that signed value, plus m when negative. Nothing for a null pointer; host+GPU.
template <class Int, class U>
QORCU_HD inline void lcg_step(Int* seed, Int mult, Int m) {
    if (seed == nullptr) return;
    const Int a = static_cast<Int>(static_cast<U>(*seed) * static_cast<U>(mult) + U(1));
    const Int r = a % m;
    *seed = r < 0 ? r + m : r;
}
}  // namespace detail

/// One step of the 32-bit generator, seed = (25137 seed + 1) mod 2^29 in [0, 2^29 - 1] for any
/// int seed (2^29 divides 2^32, so the wrapped product still gives the true residue); nothing
/// for a null pointer; host+GPU.
QORCU_HD inline void dpr32_nextseed(int* seed) { detail::lcg_step<int, std::uint32_t>(seed, dpr32_mult, dpr32_mod); }

/// Steps the seed and returns it times 2^-29 in float, in [0, 1] (the 16 largest seeds round to
/// 1.0). A null pointer works on a temporary seed 1, so it always returns 25138 * 2^-29; host+GPU.
QORCU_HD inline float dpr32_randf(int* seed) {
    int local = seed != nullptr ? *seed : 1;
    dpr32_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<float>(local) * 0x1p-29f;  // 0x31000000
}

/// Standard normal float by Box-Muller (cosine branch) from two dpr32_randf steps; infinite when
/// the first uniform is 0. A null pointer works on a temporary seed 1; host+GPU, the same bits on
/// both (the library's correctly rounded logarithm and cosine, and a correctly rounded square root).
QORCU_HD inline float dpr32_randnf(int* seed) {
    int local = seed != nullptr ? *seed : 1;
    const float u1 = dpr32_randf(&local);
    const float u2 = dpr32_randf(&local);
    const float r = crmath::sqrtf_rn(-2.0f * crmath::cr_logf(u1));
    if (seed != nullptr) *seed = local;
    float sine, cosine;
    crmath::cr_sincosf(crmath::product_rn(u2, 0x1.921fb6p+2f), &sine, &cosine);  // 0x40C90FDB, 2 pi in float
    return r * cosine;
}

/// One step of the 64-bit generator, seed = (1201633 seed + 1) mod (2^32 - 1) in [0, 4294967294]
/// (the product wraps in 64 bits for seeds beyond about 7.6e12); nothing for a null pointer;
/// host+GPU.
QORCU_HD inline void dpr64_nextseed(long* seed) {
    detail::lcg_step<long, std::uint64_t>(seed, random_dpr64_mult, random_dpr64_mod);
}

/// Steps the seed and returns it divided by 4294967294.0, in [0, 1]. A null pointer works on a
/// temporary seed 0, so it always returns 1 / 4294967294; host+GPU.
QORCU_HD inline double dpr64_randd(long* seed) {
    long local = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<double>(local) / 4294967294.0;  // 2^32 - 2: the largest seed gives 1.0
}

/// Steps the seed and returns it times 2^-32 in float, in [0, 1] (not the divisor of
/// dpr64_randd: the largest seeds round to 2^32 and give 1.0). A null pointer works on a
/// temporary seed 0; host+GPU.
QORCU_HD inline float dpr64_randf(long* seed) {
    long local = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<float>(local) * 0x1p-32f;  // 0x2F800000
}

/// The per-thread seeds of a dpr32 fill: s starts at *seed (1 for a null pointer), and thread j
/// gets s = dpr32_nextseed(s + j + 1), each seed following from the previous thread's. Writes
/// `count` seeds to out (none for a null out) and returns the last one (the start seed when
/// count <= 0); host only.
int dpr32_thread_seeds(const int* seed, int* out, long count);

/// Self-check of the 32-bit family: its first seeds from seed 1, and the mean and standard
/// deviation of 1000000 uniform and normal draws.
void test_dprg32();
/// Self-check of the 64-bit family: its first seeds from seed 0, and the mean and standard
/// deviation of 1000000 uniform draws in double and float.
void test_dprg64();

}  // namespace lcg
}  // namespace random
}  // namespace ridizur
