/// \file
/// SplitMix32 and SplitMix64: counter-based mixers that seed the xoroshiro generators. The caller
/// owns the counter; each call adds the golden-ratio increment and returns the mixed new value.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include <cstdint>

namespace ridizur {
namespace random {
namespace xoroshiro {

/// SplitMix32: adds 0x9E3779B9 to *x (wrapping) and returns the mixed new counter; host+GPU.
QORCU_HD constexpr inline std::uint32_t splitmix32_next(std::uint32_t* x) {
    std::uint32_t z = (*x += 0x9E3779B9u);
    z ^= z >> 16;
    z *= 0x21F0AAADu;
    z ^= z >> 15;
    z *= 0x735A2D97u;
    z ^= z >> 15;
    return z;
}

/// SplitMix64 step without an output: adds 0x9E3779B97F4A7C15 to *x (wrapping); host+GPU.
QORCU_HD constexpr inline void splitmix64_next(std::uint64_t* x) { *x += 0x9E3779B97F4A7C15u; }

/// SplitMix64: advances *x as splitmix64_next does and returns the mixed new counter; host+GPU.
QORCU_HD constexpr inline std::uint64_t splitmix64_nextint(std::uint64_t* x) {
    splitmix64_next(x);
    std::uint64_t z = *x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace ridizur
