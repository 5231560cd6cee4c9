/// \file
/// Library-wide constants: default launch geometry, result codes, special values and pi.
/// Readable in host code and in kernels (constexpr scalars need no device copy of their own).
#pragma once

namespace ridizur {

constexpr int qorcu_defnblocks = 256;    ///< default number of blocks of a kernel launch
constexpr int qorcu_defnthreads = 512;   ///< default number of threads per block
constexpr int qorcu_defcputhreads = 8;   ///< default number of CPU worker threads

constexpr int qorcu_success = 1;         ///< result code: success
constexpr int qorcu_meh = 0;             ///< result code: neither success nor failure
constexpr int qorcu_failure = -1;        ///< result code: failure

constexpr double nan = __builtin_nan("");   ///< quiet NaN, 0x7FF8000000000000
constexpr float fnan = __builtin_nanf("");  ///< quiet NaN, 0x7FC00000
constexpr double inf = __builtin_inf();     ///< +infinity, 0x7FF0000000000000
constexpr float finf = __builtin_inff();    ///< +infinity, 0x7F800000

/// 0x400921FB54442D19: deliberately one ulp above the double nearest to pi (...2D18). Results
/// throughout the library depend on this exact value; do not replace it by M_PI.
constexpr double pi = 0x1.921fb54442d19p+1;
/// 0x40490FDB: the float nearest to pi.
constexpr float pif = 0x1.921fb6p+1f;

}  // namespace ridizur
