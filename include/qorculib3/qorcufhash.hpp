/// \file
/// Stateless hash of float coordinates to repeatable pseudo-random values in [0, 1), for
/// procedural noise and per-point jitter: the value depends on the point alone.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/qorcu_rounded_ops.hpp"

#include <cmath>

namespace ridizur {
namespace random {
namespace fhash {

namespace detail {
// Every product and sum of the hash is rounded on its own, also in kernels, where the compiler
// would otherwise fuse a multiply and an add into one FMA. Each step feeds a large product into
// a remainder, so one differing bit would change the hash completely: this way a kernel and the
// host hash a point to the same bits, whatever the consumer's flags. Even -ftz, which flushes
// subnormal operands to zero, changes none: a subnormal can enter only as |x| (or as a coordinate
// folded into a hash of 0), and then only into a sum with 7890.453 that it is far too small to
// change.

using crmath::rounded::fadd;
using crmath::rounded::fdiv;
using crmath::rounded::fmul;

constexpr float period = 0x1.388p+13f;  // 10000, 0x461C4000

/// fmodf(a, 10000) to the bit, for a >= 0 or NaN; host+GPU.
QORCU_HD inline float remainder_of_period(float a) {
#if QORCU_DEVICE_PASS
    return ::fmodf(a, period);
#else
    // The host's fmodf reduces bit by bit and would dominate the hash. Below 2^40 the same exact
    // remainder comes from double arithmetic: a / 10000 in double errs by under 2^-53 relative,
    // far less than the distance of a float quotient from the next integer (at least
    // min(ulp(a), 1) / 10000), so the truncated quotient is exact, and so are the product and
    // the difference.
    if (!(a < 0x1p40f)) return ::fmodf(a, period);  // huge values and NaN
    const double wide = a;
    const double quotient = static_cast<double>(static_cast<long long>(wide / 10000.0));
    const double r = wide - quotient * 10000.0;
    return static_cast<float>(r);
#endif
}
}  // namespace detail

/// Hash of x in [0, 1), the same for x and -x and for |x| a multiple of 10000 apart (exact floats);
/// NaN for an infinite or NaN x; host+GPU, bit-identical.
QORCU_HD inline float fhash1d_su(float x) {
    using detail::period;
    using detail::remainder_of_period;
    // |x| as a sum of two selections so that x * 0 turns an infinite x into NaN (plain fabs would
    // keep it infinite); both zeros give +0.
    const float p = x > 0.0f ? x : x * 0.0f;
    const float q = x < 0.0f ? -x : -x * 0.0f;
    const float a = remainder_of_period(p + q);
    const float b0 = detail::fmul(0x1.cbce7ep+11f + a, a);                  // 3678.453, 0x4565E73F
    const float b = remainder_of_period(detail::fadd(b0, 0x1.ed274p+12f));  // 7890.453, 0x45F693A0
    const float c = remainder_of_period((0x1.16f9b6p+13f + b) * b);         // 8927.214, 0x460B7CDB
    const float d = remainder_of_period((0x1.c9077cp+11f + c) * c);         // 3656.234, 0x456483BE
    return detail::fdiv(d, period);
}

namespace detail {
/// fhash1d_su of (1000 h) h + coordinate: folds one more coordinate into the hash h.
QORCU_HD inline float fold(float h, float coordinate) {
    return fhash1d_su(fadd(fmul(h * 0x1.f4p+9f, h), coordinate));  // 1000, 0x447A0000
}
}  // namespace detail

/// Hash of (x, y, z) in [0, 1), folding z, then y, then x; NaN if any is infinite or NaN; host+GPU.
QORCU_HD inline float fhash3d_su(float x, float y, float z) { return detail::fold(detail::fold(fhash1d_su(z), y), x); }

/// Hash of (x, y, z, w) in [0, 1), folding w, z, y, then x; NaN if any is infinite or NaN; host+GPU.
QORCU_HD inline float fhash4d_su(float x, float y, float z, float w) {
    return detail::fold(detail::fold(detail::fold(fhash1d_su(w), z), y), x);
}

}  // namespace fhash
}  // namespace random
}  // namespace ridizur
