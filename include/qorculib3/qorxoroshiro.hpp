/// \file
/// xoroshiro64** (32-bit outputs, behind every variate and fill of the library) and a 64-bit
/// xoroshiro128 generator with its 2^64-step jump, both seeded through SplitMix.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcusplitmix.hpp"

#include <cstdint>
#include <type_traits>

namespace ridizur {
namespace random {
namespace xoroshiro {

// The 64-bit generator's interface speaks of unsigned long; the library assumes LP64 throughout.
static_assert(std::is_same<unsigned long, std::uint64_t>::value, "unsigned long must be 64 bits");

/// State of xoroshiro64**: two 32-bit words, s[0] at the lower address, copied as raw bytes.
struct xs64ss_state {
    /// The two words of the state.
    std::uint32_t s[2];

    /// The all-zero state, from which the generator returns 0 forever; host+GPU.
    QORCU_HD constexpr xs64ss_state() : s{0u, 0u} {}
    /// Seeded by SplitMix32 from counter `seed`, skipping its first output; never all-zero; host+GPU.
    QORCU_HD constexpr explicit xs64ss_state(std::uint32_t seed) : s{0u, 0u} {
        std::uint32_t counter = seed;
        splitmix32_next(&counter);
        s[0] = splitmix32_next(&counter);
        s[1] = splitmix32_next(&counter);
    }
    /// s[0] = a, s[1] = b, taken as they are (not seeded); host+GPU.
    QORCU_HD constexpr xs64ss_state(std::uint32_t a, std::uint32_t b) : s{a, b} {}
};
static_assert(sizeof(xs64ss_state) == 8 && std::is_trivially_copyable<xs64ss_state>::value,
              "xs64ss_state is copied between host and device as raw bytes");

/// State of the 64-bit generator: two 64-bit words, s[0] first.
struct xs128pp_state {
    /// The two words of the state.
    std::uint64_t s[2];

    /// The all-zero state, from which the generator returns 0 forever; host+GPU.
    QORCU_HD constexpr xs128pp_state() : s{0u, 0u} {}
    /// Seeded by SplitMix64 from counter `seed`, skipping its first output; never all-zero; host+GPU.
    QORCU_HD constexpr explicit xs128pp_state(std::uint64_t seed) : s{0u, 0u} {
        std::uint64_t counter = seed;
        splitmix64_next(&counter);
        s[0] = splitmix64_nextint(&counter);
        s[1] = splitmix64_nextint(&counter);
    }
    /// s[0] = a, s[1] = b, taken as they are (not seeded); host+GPU.
    QORCU_HD constexpr xs128pp_state(std::uint64_t a, std::uint64_t b) : s{a, b} {}
};
static_assert(sizeof(xs128pp_state) == 16 && std::is_trivially_copyable<xs128pp_state>::value,
              "xs128pp_state is a plain pair of words");

/// Host-only global, all zero until xs64ss_seed; nothing in the library reads it.
extern xs64ss_state xs64ss_globalstate;
/// Host-only global, all zero until xs128pp_seed; nothing in the library reads it.
extern xs128pp_state xs128pp_globalstate;

namespace detail {
/// x rotated left by k bits, k taken modulo the width of U (32 or 64); host+GPU.
template <class U>
QORCU_HD constexpr inline U rotl(U x, int k) {
    constexpr unsigned width = 8u * sizeof(U);
    // Both shift counts are masked so that k = 0 never shifts by the full width.
    const unsigned r = static_cast<unsigned>(k) & (width - 1u);
    return static_cast<U>((x << r) | (x >> ((width - r) & (width - 1u))));
}
}  // namespace detail

/// xoroshiro64**: returns the next 32-bit output and advances *st; host+GPU.
QORCU_HD constexpr inline std::uint32_t xs64ss_next(xs64ss_state* st) {
    const std::uint32_t s0 = st->s[0];
    const std::uint32_t t = st->s[1] ^ s0;
    const std::uint32_t result = detail::rotl<std::uint32_t>(s0 * 0x9E3779BBu, 5) * 5u;
    st->s[0] = detail::rotl<std::uint32_t>(s0, 26) ^ t ^ (t << 9);
    st->s[1] = detail::rotl<std::uint32_t>(t, 13);
    return result;
}

/// xs64ss_globalstate becomes xs64ss_state(seed); host only.
void xs64ss_seed(std::uint32_t seed);

/// x rotated left by k bits, for 0 <= k <= 63 (k = 0 gives x; k is taken modulo 64); host+GPU.
QORCU_HD constexpr inline std::uint64_t xs128pp_rotl(std::uint64_t x, int k) { return detail::rotl(x, k); }

/// Returns s[0] + s[1] and advances *st. Despite the pp in its name this is the plus variant
/// (rotations 24/16/37, plain sum output), the engine that xs128pp_jump belongs to; host+GPU.
QORCU_HD constexpr inline std::uint64_t xs128pp_next(xs128pp_state* st) {
    const std::uint64_t s0 = st->s[0];
    const std::uint64_t t = st->s[1] ^ s0;
    const std::uint64_t result = s0 + st->s[1];
    st->s[0] = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
    st->s[1] = xs128pp_rotl(t, 37);
    return result;
}

/// Moves *st 2^64 steps of xs128pp_next ahead (128 steps and a GF(2) combination); host+GPU.
QORCU_HD constexpr inline void xs128pp_jump(xs128pp_state* st) {
    // The jump polynomial of the 24/16/37 engine for 2^64 steps, lowest bit of the first word first.
    const std::uint64_t jump[2] = {0xDF900294D8F554A5u, 0x170865DF4B3201FCu};
    std::uint64_t a0 = 0;
    std::uint64_t a1 = 0;
    for (int word = 0; word < 2; ++word) {
        for (int b = 0; b < 64; ++b) {
            if ((jump[word] >> b) & 1u) {
                a0 ^= st->s[0];
                a1 ^= st->s[1];
            }
            xs128pp_next(st);
        }
    }
    st->s[0] = a0;
    st->s[1] = a1;
}

/// xs128pp_globalstate becomes xs128pp_state(seed); host only.
void xs128pp_seed(std::uint64_t seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace ridizur
