/// \file
/// The library's own elementary functions, behind every variate whose bits are promised on the
/// host, on a GPU and in Python (the normals first): results that a number alone defines, so that
/// every machine and GPU gives the same bits; host+GPU.
#pragma once

#include "detail/qorcu_crmath_float.hpp"
#include "detail/qorcu_crmath_double.hpp"

#include <cmath>

namespace ridizur {
namespace crmath {

/// a * b rounded on its own, also in kernels, where nvcc would otherwise fuse it into an add of
/// the function it is passed to (an angle into the argument reduction); host+GPU.
QORCU_HD inline float product_rn(float a, float b) { return rounded::fmul(a, b); }

/// a * b in double, rounded on its own as the float form; host+GPU.
QORCU_HD inline double product_rn(double a, double b) { return rounded::mul(a, b); }

/// sqrt(x) in float, correctly rounded also where kernels are compiled with -use_fast_math or
/// -prec-sqrt=false (a plain sqrtf would then be approximate on the GPU); host+GPU.
QORCU_HD inline float sqrtf_rn(float x) {
#if QORCU_DEVICE_PASS
    return __fsqrt_rn(x);
#else
    return ::sqrtf(x);
#endif
}

}  // namespace crmath
}  // namespace ridizur
