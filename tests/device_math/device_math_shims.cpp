// The host meanings of the NVVM intrinsics that build_device_math.cmake renames, and the device
// library's __nvvm_reflect: each an IEEE operation in round-to-nearest or an integer step, as the
// GPU executes it. Compiled with -ffp-contract=off, so each operation is rounded on its own.
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {

// The device library asks for its configuration: no flush of subnormals (__CUDA_FTZ 0), as a
// default build compiles kernels, and an architecture from the range where these functions have
// one form (sm_80).
int __nvvm_reflect(const char* name) {
    if (std::strcmp(name, "__CUDA_ARCH") == 0) return 800;
    return 0;
}

float qorcu_shim_mul_rn_f(float a, float b) { return a * b; }
int qorcu_shim_f2i_rn(float x) { return static_cast<int>(std::nearbyint(x)); }  // cvt.rni.s32.f32
double qorcu_shim_add_rn_d(double a, double b) { return a + b; }
double qorcu_shim_mul_rn_d(double a, double b) { return a * b; }
double qorcu_shim_rint_d(double x) { return std::nearbyint(x); }  // cvt.rni.f64.f64: ties to even

std::int32_t qorcu_shim_d2i_hi(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return static_cast<std::int32_t>(u >> 32);
}

std::int32_t qorcu_shim_d2i_lo(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return static_cast<std::int32_t>(u & 0xFFFFFFFFu);
}

double qorcu_shim_lohi_i2d(std::int32_t lo, std::int32_t hi) {
    const std::uint64_t u = (std::uint64_t(std::uint32_t(hi)) << 32) | std::uint32_t(lo);
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

}  // extern "C"
