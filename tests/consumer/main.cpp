// Uses the installed library: a constant, the error trap and the runtime behind it.
#include <qorculib3/qorculib3.hpp>

#include <cstdio>
#include <cstring>

int main() {
    unsigned long long pi_bits;
    std::memcpy(&pi_bits, &ridizur::pi, sizeof pi_bits);
    void* block = nullptr;
    const bool have_device = cudaMalloc(&block, 16) == cudaSuccess;
    cudaFree(block);
    ridizur::cuda_errortrap("consumer");
    std::printf("pi bits %llx, device %s\n", pi_bits, have_device ? "reachable" : "absent");
    return pi_bits == 0x400921FB54442D19ull ? 0 : 1;
}
