// Compiles the library's device branches for the host: included first by device_pass_normals.cpp,
// before any header of the library. QORCU_EMULATE_DEVICE_PASS (set by the target) makes
// qorcu_gpu.hpp report a device pass; the CUDA intrinsics the device branches call are defined
// here as the exact IEEE operations they are; and the math library's functions that a kernel
// would take from the device library are the device library's own, built for the host from the
// toolkit's bitcode (build_device_math.cmake). A device-library function that has no such build
// is counted as unmodelled, so that the test says so instead of comparing the host's math.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <math.h>
#include <type_traits>
#include <utility>
#include <vector>

#if !defined(QORCU_EMULATE_DEVICE_PASS)
#error "device_pass_host.hpp needs QORCU_EMULATE_DEVICE_PASS"
#endif

// The built device library.
extern "C" float __nv_logf(float);
extern "C" float __nv_cosf(float);
extern "C" void __nv_sincosf(float, float*, float*);
extern "C" void __nv_sincospi(double, double*, double*);

#include <qorculib3/qorcu_gpu.hpp>  // and the runtime's headers, before the names below

// Device-code qualifiers, on the host nothing.
#if !defined(__device__)
#define __device__
#endif
#if !defined(__constant__)
#define __constant__
#endif
#if !defined(__forceinline__)
#define __forceinline__ inline
#endif

namespace qorcu_device_pass {
/// Records a call of the device library's `name`, which has no exact build for the host here.
void unmodelled(const char* name);
}  // namespace qorcu_device_pass

inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fadd_rn(float a, float b) { return a + b; }
inline float __fsub_rn(float a, float b) { return a - b; }
inline float __fdiv_rn(float a, float b) { return a / b; }
inline float __fsqrt_rn(float x) { return std::sqrt(x); }
inline float __fmaf_rn(float a, float b, float c) { return std::fma(a, b, c); }
inline double __dmul_rn(double a, double b) { return a * b; }
inline double __dadd_rn(double a, double b) { return a + b; }
inline double __dsub_rn(double a, double b) { return a - b; }
inline double __ddiv_rn(double a, double b) { return a / b; }
inline double __dsqrt_rn(double x) { return std::sqrt(x); }
inline double __fma_rn(double a, double b, double c) { return std::fma(a, b, c); }
inline int __float2int_rn(float x) { return static_cast<int>(std::nearbyint(x)); }
inline unsigned __float_as_uint(float x) {
    unsigned u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline float __uint_as_float(unsigned u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline int __float_as_int(float x) { return static_cast<int>(__float_as_uint(x)); }
inline float __int_as_float(int i) { return __uint_as_float(static_cast<unsigned>(i)); }
inline long long __double_as_longlong(double x) {
    long long u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double __longlong_as_double(long long u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline int __double2hiint(double x) {
    return static_cast<int>(static_cast<unsigned long long>(__double_as_longlong(x)) >> 32);
}
inline int __double2loint(double x) { return static_cast<int>(__double_as_longlong(x) & 0xFFFFFFFF); }
inline double __hiloint2double(int hi, int lo) {
    return __longlong_as_double(static_cast<long long>(
        (static_cast<unsigned long long>(static_cast<unsigned>(hi)) << 32) | static_cast<unsigned>(lo)));
}
inline unsigned __umulhi(unsigned a, unsigned b) { return static_cast<unsigned>((std::uint64_t(a) * b) >> 32); }
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }

// The math library's names as a kernel resolves them (defined after every standard header, so
// that only the library's code sees them): logf, cosf, sincosf and sincospi from the built device
// library; the other functions counted as unmodelled and computed by the host. The device
// library's log and exp need an approximate reciprocal (rcp.approx), whose bits the host cannot
// know; its cos, sin and sincos the 128-bit inline assembly of their long argument reduction,
// not mapped here.
#define logf(x) __nv_logf(x)
#define cosf(x) __nv_cosf(x)
#define sincosf(x, s, c) __nv_sincosf(x, s, c)
#define sincospi(x, s, c) __nv_sincospi(x, s, c)
#define log(x) qorcu_unmodelled_log(x)
#define cos(x) qorcu_unmodelled_cos(x)
#define sin(x) qorcu_unmodelled_sin(x)
#define sincos(x, s, c) qorcu_unmodelled_sincos(x, s, c)
#define exp(x) qorcu_unmodelled_exp(x)
#define expf(x) qorcu_unmodelled_expf(x)
#define sinf(x) qorcu_unmodelled_sinf(x)

// Written with the parentheses that keep the names above from expanding.
inline double qorcu_unmodelled_log(double x) { return qorcu_device_pass::unmodelled("log"), (::log)(x); }
inline double qorcu_unmodelled_cos(double x) { return qorcu_device_pass::unmodelled("cos"), (::cos)(x); }
inline double qorcu_unmodelled_sin(double x) { return qorcu_device_pass::unmodelled("sin"), (::sin)(x); }
inline void qorcu_unmodelled_sincos(double x, double* s, double* c) {
    qorcu_device_pass::unmodelled("sincos");
    (::sincos)(x, s, c);
}
inline double qorcu_unmodelled_exp(double x) { return qorcu_device_pass::unmodelled("exp"), (::exp)(x); }
inline float qorcu_unmodelled_expf(float x) { return qorcu_device_pass::unmodelled("expf"), (::expf)(x); }
inline float qorcu_unmodelled_sinf(float x) { return qorcu_device_pass::unmodelled("sinf"), (::sinf)(x); }
