// The toolkit's host generator behind the oracle's plain functions.
#include "curand_oracle.hpp"

#include <curand.h>

#include <algorithm>
#include <vector>

namespace qorcu_oracle {

namespace {

// Creates the generator, seeds it, sets the offset, runs generate(generator) and destroys it.
template <class Generate>
bool with_generator(std::uint64_t seed, std::uint64_t offset, Generate generate) {
    curandGenerator_t generator;
    if (curandCreateGeneratorHost(&generator, CURAND_RNG_PSEUDO_PHILOX4_32_10) != CURAND_STATUS_SUCCESS) return false;
    const bool ok = curandSetPseudoRandomGeneratorSeed(generator, seed) == CURAND_STATUS_SUCCESS &&
                    curandSetGeneratorOffset(generator, offset) == CURAND_STATUS_SUCCESS &&
                    generate(generator) == CURAND_STATUS_SUCCESS;
    curandDestroyGenerator(generator);
    return ok;
}

// The normal generators take an even count only: an odd n is drawn as n + 1, the last dropped.
template <class T, class Normal>
bool normals(T* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, Normal normal) {
    std::vector<T> even(n + n % 2);
    if (!with_generator(seed, offset,
                        [&](curandGenerator_t g) { return normal(g, even.data(), even.size(), T(0), T(1)); }))
        return false;
    std::copy(even.begin(), even.begin() + static_cast<std::ptrdiff_t>(n), out);
    return true;
}

}  // namespace

bool philox_u32(std::uint32_t* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerate(g, out, n); });
}
bool philox_uniform(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerateUniform(g, out, n); });
}
bool philox_uniform_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerateUniformDouble(g, out, n); });
}
bool philox_normal(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return normals(out, n, seed, offset, curandGenerateNormal);
}
bool philox_normal_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return normals(out, n, seed, offset, curandGenerateNormalDouble);
}

}  // namespace qorcu_oracle
