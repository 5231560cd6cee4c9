// The toolkit's four float normals of one Philox block (curand_normal4), for the comparison of
// bench/sass/normal_counts.py: a source of its own, as curand_kernel.h defines the Philox constants
// as macros under the names the library's header declares.
#include <curand_kernel.h>

__global__ void curand_normal4_kernel(curandStatePhilox4_32_10_t* states, float4* out) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    curandStatePhilox4_32_10_t s = states[t];
    out[t] = curand_normal4(&s);
    states[t] = s;
}
