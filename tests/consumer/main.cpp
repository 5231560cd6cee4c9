// Uses the library from outside: a constant, the error trap and the runtime behind it, and where
// a GPU is reachable a kernel of this project's own (quarters.cu).
#include "quarters.hpp"

#include <qorculib3/qorculib3.hpp>

#include <cstdio>
#include <cstring>

namespace {

// The kernel's output read back: true when element i is i / 4 for every i.
bool quarters_right() {
    constexpr int n = 1000;
    double* block = nullptr;
    double host[n] = {};
    const bool ran = cudaMalloc(&block, sizeof host) == cudaSuccess && quarters_on_device(block, n) == 0 &&
                     cudaMemcpy(host, block, sizeof host, cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(block);
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += host[i] != double(i) / 4;
    return ran && wrong == 0;
}

}  // namespace

int main() {
    unsigned long long pi_bits;
    std::memcpy(&pi_bits, &ridizur::pi, sizeof pi_bits);
    void* block = nullptr;
    const bool have_device = cudaMalloc(&block, 16) == cudaSuccess;
    cudaFree(block);
    ridizur::cuda_errortrap("consumer");
    const bool kernel_right = !have_device || quarters_right();
    std::printf("pi bits %llx, device %s, own kernel %s\n", pi_bits, have_device ? "reachable" : "absent",
                have_device ? (kernel_right ? "right" : "WRONG") : "not run");
    return pi_bits == 0x400921FB54442D19ull && kernel_right ? 0 : 1;
}
