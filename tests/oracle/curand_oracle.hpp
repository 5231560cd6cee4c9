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

}  // namespace qorcu_oracle
