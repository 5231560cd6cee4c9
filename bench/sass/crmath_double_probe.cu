// One kernel per double function of qorcu_crmath.hpp, for the machine-code figures of
// bench/README.md (instructions, registers, no stack frame); compiled by hand, never by the build:
//   nvcc -std=c++17 -arch=sm_80 -cubin -DQORCU_BACKEND_CUDA -Iinclude bench/sass/crmath_double_probe.cu
//   cuobjdump -sass -res-usage crmath_double_probe.cubin
#include <qorculib3/qorcu_crmath.hpp>

__global__ void cr_log_probe(const double* in, double* out) {
    out[threadIdx.x] = ridizur::crmath::cr_log(in[threadIdx.x]);
}
__global__ void cr_cos_probe(const double* in, double* out) {
    out[threadIdx.x] = ridizur::crmath::cr_cos(in[threadIdx.x]);
}
__global__ void cr_sincospi_probe(const double* in, double* out) {
    ridizur::crmath::cr_sincospi(in[threadIdx.x], &out[2 * threadIdx.x], &out[2 * threadIdx.x + 1]);
}
__global__ void cr_exp_probe(const double* in, double* out) {
    out[threadIdx.x] = ridizur::crmath::cr_exp(in[threadIdx.x]);
}
