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
    // When creation fails there is no generator to destroy, hence the early return.
    if (curandCreateGeneratorHost(&generator, CURAND_RNG_PSEUDO_PHILOX4_32_10) != CURAND_STATUS_SUCCESS) return false;
    // The order matters: seed and offset must be set before any value is drawn. The && chain stops
    // at the first failure, and keeping the result in ok instead of returning lets the generator
    // be destroyed on failure too.
    const bool ok = curandSetPseudoRandomGeneratorSeed(generator, seed) == CURAND_STATUS_SUCCESS &&
                    curandSetGeneratorOffset(generator, offset) == CURAND_STATUS_SUCCESS &&
                    generate(generator) == CURAND_STATUS_SUCCESS;
    curandDestroyGenerator(generator);
    return ok;
}

// The normal generators take an even count only: an odd n is drawn as n + 1, the last dropped.
template <class T, class Normal>
bool normals(T* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, Normal normal, T mean = 0,
             T deviation = 1) {
    // Rounds up to even: n = 5 gives 5 + 1 = 6 elements, n = 4 stays 4.
    std::vector<T> even(n + n % 2);
    // The draw goes to the scratch buffer, never straight to out, which has room for n values
    // only; on failure out is left untouched.
    if (!with_generator(seed, offset,
                        [&](curandGenerator_t g) { return normal(g, even.data(), even.size(), mean, deviation); }))
        return false;
    // Copies the first n values, so for an odd n the extra last one stays behind.
    std::copy(even.begin(), even.begin() + static_cast<std::ptrdiff_t>(n), out);
    return true;
}

}  // namespace

bool philox_u32(std::uint32_t* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    // Draws straight into out with no even-count detour, so a failure part way may leave out
    // partly written.
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerate(g, out, n); });
}
bool philox_uniform(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerateUniform(g, out, n); });
}
bool philox_uniform_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGenerateUniformDouble(g, out, n); });
}
bool philox_normal(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    // Mean and deviation come from the defaults of normals, 0 and 1.
    return normals(out, n, seed, offset, curandGenerateNormal);
}
bool philox_normal_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
    return normals(out, n, seed, offset, curandGenerateNormalDouble);
}
bool philox_lognormal(float* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, float mean, float sigma) {
    // mean and sigma describe the underlying normal, not the log-normal values: mean 0 and sigma 1
    // give a median of exp(0) = 1.
    return normals(out, n, seed, offset, curandGenerateLogNormal, mean, sigma);
}
bool philox_lognormal_double(double* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, double mean,
                             double sigma) {
    return normals(out, n, seed, offset, curandGenerateLogNormalDouble, mean, sigma);
}
bool philox_poisson(unsigned* out, std::size_t n, std::uint64_t seed, std::uint64_t offset, double lam) {
    // lam is captured by the lambda because with_generator passes the generator alone.
    return with_generator(seed, offset, [&](curandGenerator_t g) { return curandGeneratePoisson(g, out, n, lam); });
}

}  // namespace qorcu_oracle
