/// \file
/// Library-wide constants: default launch geometry, result codes, special values and pi, each
/// with a copy in GPU constant memory (QORCU_CONSTANT).
#pragma once

/// Written before each library constant. In the device pass of nvcc the constant is also
/// __constant__: a kernel gets its own copy in GPU constant memory, so that device code can bind
/// it to a const& or take its address (a host constexpr can only be read there by value). It
/// stays constexpr on both sides, and the host pass sees plain host constants, so one definition
/// serves host code, kernels and constant expressions alike.
#if defined(__CUDA_ARCH__)
#define QORCU_CONSTANT __constant__
#else
#define QORCU_CONSTANT
#endif

namespace ridizur {

QORCU_CONSTANT constexpr int qorcu_defnblocks = 256;   ///< default number of blocks of a kernel launch
QORCU_CONSTANT constexpr int qorcu_defnthreads = 512;  ///< default number of threads per block
QORCU_CONSTANT constexpr int qorcu_defcputhreads = 8;  ///< default number of CPU worker threads

QORCU_CONSTANT constexpr int qorcu_success = 1;   ///< result code: success
QORCU_CONSTANT constexpr int qorcu_meh = 0;       ///< result code: neither success nor failure
QORCU_CONSTANT constexpr int qorcu_failure = -1;  ///< result code: failure

QORCU_CONSTANT constexpr double nan = __builtin_nan("");   ///< quiet NaN, 0x7FF8000000000000
QORCU_CONSTANT constexpr float fnan = __builtin_nanf("");  ///< quiet NaN, 0x7FC00000
QORCU_CONSTANT constexpr double inf = __builtin_inf();     ///< +infinity, 0x7FF0000000000000
QORCU_CONSTANT constexpr float finf = __builtin_inff();    ///< +infinity, 0x7F800000

/// 0x400921FB54442D19: deliberately one ulp above the double nearest to pi (...2D18). Results
/// throughout the library depend on this exact value; do not replace it by M_PI.
QORCU_CONSTANT constexpr double pi = 0x1.921fb54442d19p+1;
/// 0x40490FDB: the float nearest to pi.
QORCU_CONSTANT constexpr float pif = 0x1.921fb6p+1f;

}  // namespace ridizur
