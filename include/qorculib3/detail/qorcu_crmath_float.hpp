// The float functions of qorcu_crmath.hpp: cr_logf, cr_sincosf, cr_expf; host+GPU.
// (Transitional: these still forward to each side's math library; the correctly rounded
// algorithms replace the bodies without changing the names.)
#pragma once

#include "../qorcu_gpu.hpp"

#include <cmath>

namespace ridizur {
namespace crmath {

/// log(x) in float, correctly rounded (round to nearest); host+GPU.
QORCU_HD inline float cr_logf(float x) { return ::logf(x); }

/// sin(x) and cos(x) in float, each correctly rounded, from one argument reduction; host+GPU.
QORCU_HD inline void cr_sincosf(float x, float* s, float* c) { ::sincosf(x, s, c); }

/// exp(x) in float, correctly rounded; host+GPU.
QORCU_HD inline float cr_expf(float x) { return ::expf(x); }

}  // namespace crmath
}  // namespace ridizur
