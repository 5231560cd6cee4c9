// The double functions of qorcu_crmath.hpp: cr_log, cr_cos, cr_sincospi, cr_exp; host+GPU, one
// sequence of IEEE operations on both sides.
// (Transitional: these still forward to each side's math library; the library's own algorithms
// replace the bodies without changing the names.)
#pragma once

#include "../qorcu_gpu.hpp"

#include <cmath>

namespace ridizur {
namespace crmath {

/// log(x) in double; host+GPU.
QORCU_HD inline double cr_log(double x) { return ::log(x); }

/// cos(x) in double, for the angles of the xoroshiro normals (|x| up to a few times 2 pi); host+GPU.
QORCU_HD inline double cr_cos(double x) { return ::cos(x); }

/// sin(pi x) and cos(pi x) in double, pi x taken exactly; host+GPU.
QORCU_HD inline void cr_sincospi(double x, double* s, double* c) {
    const double nearest_pi = 0x1.921fb54442d18p+1;
    ::sincos(nearest_pi * x, s, c);
}

/// exp(x) in double; host+GPU.
QORCU_HD inline double cr_exp(double x) { return ::exp(x); }

}  // namespace crmath
}  // namespace ridizur
