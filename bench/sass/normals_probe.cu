// Kernels for the normals' machine code (bench/sass/normal_counts.py): the library's four float
// normals from one Philox block and its two double normals of one block. Compiled to cubin only;
// each thread reads its counter, makes its normals and stores them, so that the count covers the
// generator and the transform, as curand_normal4_probe.cu's kernel does for the toolkit's.
#include <qorculib3/qorcuphilox.hpp>

namespace ph = ridizur::random::philox;

__global__ void library_normal4(const ph::philox_ctr* counters, ph::philox_key key, float4* out) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    const ph::philox_ctr w = ph::philox4x32_10(counters[t], key);
    const ph::normal_pair<float> a = ph::randnf_pair_of(w.x, w.y), b = ph::randnf_pair_of(w.z, w.w);
    out[t] = make_float4(a.first, a.second, b.first, b.second);
}

__global__ void library_normal2_double(const ph::philox_ctr* counters, ph::philox_key key, double2* out) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    const ph::philox_ctr w = ph::philox4x32_10(counters[t], key);
    const ph::normal_pair<double> p = ph::randn_pair_of(w.x, w.y, w.z, w.w);
    out[t] = make_double2(p.first, p.second);
}
