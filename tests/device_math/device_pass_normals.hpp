// The device pass's normals, computed on the host (device_pass_normals.cpp): the library's device
// branches, with the device library's math where a kernel would call it. Plain types only, so
// that the test includes no header of the library compiled the other way.
#pragma once

#include <cstdint>

#define QORCU_DEVICE_PASS_API __attribute__((visibility("default")))

namespace qorcu_device_pass {

/// philox::randnf_pair_of(a, b): the sine value, then the cosine value.
QORCU_DEVICE_PASS_API void randnf_pair_of(std::uint32_t a, std::uint32_t b, float out[2]);
/// philox::randn_pair_of(x0, y0, x1, y1).
QORCU_DEVICE_PASS_API void randn_pair_of(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                                         double out[2]);
/// n successive xoroshiro randnf (or randn) from the state (s0, s1).
QORCU_DEVICE_PASS_API void xoroshiro_randnf(std::uint32_t s0, std::uint32_t s1, float* out, int n);
QORCU_DEVICE_PASS_API void xoroshiro_randn(std::uint32_t s0, std::uint32_t s1, double* out, int n);
/// n successive lcg::dpr32_randnf from seed.
QORCU_DEVICE_PASS_API void lcg_randnf(int seed, float* out, int n);
/// The first device-library function without an exact host build called since the last call of
/// this, or null.
QORCU_DEVICE_PASS_API const char* take_unmodelled_call();
/// The built device library's logf, for the check that it is not the host's.
QORCU_DEVICE_PASS_API float device_logf(float x);

}  // namespace qorcu_device_pass
