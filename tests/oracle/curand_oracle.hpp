// The CUDA toolkit's PHILOX4_32_10 host generator (curandCreateGeneratorHost, default ordering)
// as an oracle for the tests, behind plain functions. Its source includes <curand.h> and no
// header of the library: both declare the GPU runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorcu_oracle {

// Each writes the n values that the generator seeded with `seed` gives after
// curandSetGeneratorOffset(offset); false when the generator reports an error. The normals have
// mean 0 and standard deviation 1.
bool philox_u32(std::uint32_t* out, std::size_t n, std::uint64_t seed, std::uint64_t offset);
bool philox_uniform(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset);
bool philox_uniform_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset);
bool philox_normal(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset);
bool philox_normal_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset);
// Log-normal values exp(mean + sigma z) and Poisson counts of mean lam, as the generator draws them.
bool philox_lognormal(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, float mean, float sigma);
bool philox_lognormal_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, double mean,
                             double sigma);
bool philox_poisson(unsigned* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, double lam);

}  // namespace qorcu_oracle
