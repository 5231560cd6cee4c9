// The float logarithm, square root, cosine and sine of the Box-Muller normals (xoroshiro, Philox
// and LCG families), host+GPU. Header-inline code is compiled with the consumer's flags, and
// under -use_fast_math (or -prec-sqrt=false) nvcc would turn logf, sqrtf, cosf and sincosf into
// approximations: logf's absolute error near 1 would then be large enough to make -2 log u
// negative for u just below 1, a NaN normal. Kernels therefore call the device library's full
// functions, which those flags leave alone, and the correctly rounded square root; the normals
// come out as a default build computes them. Only -ftz still applies, and no subnormal arises
// here (u is 0 or at least 2^-33, and the angles are 0 or at least 2^-31).
#pragma once

#include "../qorcu_gpu.hpp"

#include <cmath>

#if QORCU_DEVICE_PASS
// The device library's entry points behind logf, cosf and sincosf in a default build.
extern "C" __device__ float __nv_logf(float);
extern "C" __device__ float __nv_cosf(float);
extern "C" __device__ void __nv_sincosf(float, float*, float*);
#endif

namespace ridizur {
namespace random {
namespace detail {

/// logf(x); host+GPU.
QORCU_HD inline float box_muller_logf(float x) {
#if QORCU_DEVICE_PASS
    return __nv_logf(x);
#else
    return ::logf(x);
#endif
}

/// sqrtf(x), correctly rounded; host+GPU.
QORCU_HD inline float box_muller_sqrtf(float x) {
#if QORCU_DEVICE_PASS
    return __fsqrt_rn(x);
#else
    return ::sqrtf(x);
#endif
}

/// cosf(x); host+GPU.
QORCU_HD inline float box_muller_cosf(float x) {
#if QORCU_DEVICE_PASS
    return __nv_cosf(x);
#else
    return ::cosf(x);
#endif
}

/// sincosf(x, s, c); host+GPU.
QORCU_HD inline void box_muller_sincosf(float x, float* s, float* c) {
#if QORCU_DEVICE_PASS
    __nv_sincosf(x, s, c);
#else
    ::sincosf(x, s, c);
#endif
}

}  // namespace detail
}  // namespace random
}  // namespace ridizur
