// Kernels over the library's bit-exact float paths (the hash), its float normals and the Philox
// exponential, log-normal, uniform-range and Poisson variates, compiled to PTX with and without
// fast-math flags by check_flag_immune.cmake: their code must not change.
// With QORCU_PLAIN_FLOAT_MATH a kernel of plain division and logf is added, which must change,
// so that the comparison shows the flags took effect.
#include <qorculib3/qorcufhash.hpp>
#include <qorculib3/qorcuphilox.hpp>
#include <qorculib3/qorcurandlcg.hpp>
#include <qorculib3/qorcurandom1.hpp>

using namespace ridizur::random;

__global__ void hashes(float* out, const float* x) {
    out[0] = fhash::fhash1d_su(x[0]);
    out[1] = fhash::fhash3d_su(x[0], x[1], x[2]);
    out[2] = fhash::fhash4d_su(x[0], x[1], x[2], x[3]);
}

__global__ void normals(float* out, ridizur::random::xoroshiro::xs64ss_state* st, int* seed, const unsigned* w) {
    out[0] = randnf(st);
    out[1] = lcg::dpr32_randnf(seed);
    const philox::normal_pair<float> p = philox::randnf_pair_of(w[0], w[1]);
    out[2] = p.first;
    out[3] = p.second;
}

__global__ void variates(float* out, double* out_d, unsigned* counts, const unsigned* w, const float* x) {
    out[0] = philox::exponentialf_of(w[0], x[0]);
    out[1] = philox::lognormalf_of(x[1], x[2], x[3]);
    out[2] = philox::uniformf_of(w[1], x[4], x[5]);
    out_d[0] = philox::exponential_of(w[0], w[1], x[0]);
    out_d[1] = philox::lognormal_of(x[1], x[2], x[3]);
    out_d[2] = philox::uniform_of(w[0], w[1], x[4], x[5]);
    counts[0] = philox::fill_element_poisson(w[2], x[6], w[3]);
}

#if defined(QORCU_PLAIN_FLOAT_MATH)
__global__ void plain_float_math(float* out, const float* x) { out[0] = ::logf(x[0] / x[1]); }
#endif
