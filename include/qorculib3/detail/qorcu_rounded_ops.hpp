// The rounded operations that the library's own elementary functions are written in, host+GPU:
// each one rounds by itself on both sides. On the host the library builds with -ffp-contract=off;
// in device code each is an explicit round-to-nearest intrinsic, which nvcc never fuses into a
// neighbour. And the bit patterns of floats and doubles, both ways.
#pragma once

#include "../qorcu_gpu.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ridizur {
namespace crmath {
namespace rounded {

/// a + b in double; host+GPU.
QORCU_HD inline double add(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dadd_rn(a, b);
#else
    return a + b;
#endif
}
/// a - b in double; host+GPU.
QORCU_HD inline double sub(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dsub_rn(a, b);
#else
    return a - b;
#endif
}
/// a * b in double; host+GPU.
QORCU_HD inline double mul(double a, double b) {
#if QORCU_DEVICE_PASS
    return __dmul_rn(a, b);
#else
    return a * b;
#endif
}
/// a / b in double; host+GPU.
QORCU_HD inline double div(double a, double b) {
#if QORCU_DEVICE_PASS
    return __ddiv_rn(a, b);
#else
    return a / b;
#endif
}
/// a + b in float; host+GPU.
QORCU_HD inline float fadd(float a, float b) {
#if QORCU_DEVICE_PASS
    return __fadd_rn(a, b);
#else
    return a + b;
#endif
}
/// a * b in float; host+GPU.
QORCU_HD inline float fmul(float a, float b) {
#if QORCU_DEVICE_PASS
    return __fmul_rn(a, b);
#else
    return a * b;
#endif
}
/// a / b in float, correctly rounded also where the consumer compiles with -use_fast_math or
/// -prec-div=false (a plain division would then be approximate on the GPU); host+GPU.
QORCU_HD inline float fdiv(float a, float b) {
#if QORCU_DEVICE_PASS
    return __fdiv_rn(a, b);
#else
    return a / b;
#endif
}
/// a * b + c in float with one rounding (std::fma on the host, where the proofs run it); host+GPU.
QORCU_HD inline float fma_rn(float a, float b, float c) {
#if QORCU_DEVICE_PASS
    return __fmaf_rn(a, b, c);
#else
    return std::fma(a, b, c);
#endif
}

/// The bits of a float; host+GPU.
QORCU_HD inline std::uint32_t bits_of(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
/// The float of a bit pattern; host+GPU.
QORCU_HD inline float float_of_bits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
/// The bits of a double; host+GPU.
QORCU_HD inline std::uint64_t bits_of(double x) {
#if QORCU_DEVICE_PASS
    return static_cast<std::uint64_t>(__double_as_longlong(x));
#else
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
#endif
}
/// The double of a bit pattern; host+GPU.
QORCU_HD inline double double_of_bits(std::uint64_t b) {
#if QORCU_DEVICE_PASS
    return __longlong_as_double(static_cast<long long>(b));
#else
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
#endif
}

}  // namespace rounded
}  // namespace crmath
}  // namespace ridizur
