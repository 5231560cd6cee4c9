// Kernels that do nothing but invert 4x4 matrices, as a user's kernel would call the inverses:
// check_machine_code.cmake reads their registers, compiled as whole programs and as relocatable
// device code, on every architecture of the build.
#include <qorculib3/cuvec4.hpp>
#include <qorculib3/cuvec4f.hpp>

template <class M>
__device__ void invert_each(M* m, long long n) {
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) m[i] = m[i].inverse();
}

__global__ void inverse_probe_cumat4(ridizur::cumat4* m, long long n) { invert_each(m, n); }
__global__ void inverse_probe_cumat4f(ridizur::cumat4f* m, long long n) { invert_each(m, n); }
