// Device buffer random fills: one generator state per GPU thread, derived on the host from the
// caller's state with rand_state_increment, and a grid-stride kernel that draws from its own copy.
#include "qorculib3/qorcurandom1_dbuff.hpp"

#include "qorculib3/qorcuarray.hpp"
#include "qorculib3/qorcu_cudafunctions.hpp"

#include <cstdio>

namespace ridizur {
namespace random {

using xoroshiro::xs64ss_state;

namespace {

using detail::draw_rand;
using detail::draw_randf;
using detail::draw_randn;
using detail::draw_randnf;

// randint as a functor holding its range, so that the one kernel body below inlines it too.
struct draw_randint {
    int low, high;
    QORCU_HD int operator()(xs64ss_state* s) const { return randint(low, high, s); }
};

// Thread t draws from its own copy of states[t] for elements t, t + T, ... below N; the copy is
// not written back. Every launched thread reads its state, also one with nothing to write.
template <class T, class Draw>
QORCU_DEVICE inline void fill_from_states(T* buf, int N, const xs64ss_state* states, Draw draw) {
    qorcu_grid_stride(
        N, [states](long long t) { return states[t]; },
        [buf, draw](xs64ss_state& local, long long i) { buf[i] = draw(&local); }, [](xs64ss_state&, long long) {});
}

// Derives the per-thread states into a host array, advances the caller's state, uploads the
// states and launches `kernel` with (buf, N, extra..., device states); then waits and reports.
template <class Kernel, class T, class... Extra>
int fill_device_buffer(Kernel kernel, T* buf, int N, xs64ss_state* st, Extra... extra) {
    const int nblocks = dbuff_fill_blocks(N);
    const int nstates = dbuff_fill_threads * nblocks;
    if (st == nullptr) st = &global_randstate;
    cuarray<xs64ss_state> host_states;
    host_states.resize(nstates);
    // A negative N is no count: it gets no states and a grid that the launch refuses.
    const std::size_t state_bytes = sizeof(xs64ss_state) * static_cast<std::size_t>(nstates > 0 ? nstates : 0);
    xs64ss_state* device_states = nullptr;
    const bool allocated = cudaMalloc(&device_states, state_bytes) == cudaSuccess;
    for (int j = 0; j < nstates; ++j) {
        host_states.data[j] = *st;
        rand_state_increment(j, &host_states.data[j]);
    }
    rand_state_increment(nstates, st);
    // Without the state array, or without a buffer, no kernel may run: the failed allocation
    // (still pending in the runtime) is what the message below reports.
    if (allocated) {
        cudaMemcpy(device_states, host_states.data, state_bytes, cudaMemcpyHostToDevice);
        if (buf != nullptr)
            qorcu_launch(kernel, dim3(nblocks), dim3(dbuff_fill_threads), buf, N, extra...,
                         static_cast<const xs64ss_state*>(device_states));
    }
    cuda_sync_report("dbuff_randf: cuda error %s\n");  // the same text for all five fills
    cudaFree(device_states);
    return qorcu_success;
}

}  // namespace

QORCU_KERNEL void dbuff_randf_kf(float* buf, int N, const xs64ss_state* states) {
    fill_from_states(buf, N, states, draw_randf{});
}
int dbuff_randf(float* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randf_kf, buf, N, st); }

QORCU_KERNEL void dbuff_rand_kf(double* buf, int N, const xs64ss_state* states) {
    fill_from_states(buf, N, states, draw_rand{});
}
int dbuff_rand(double* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_rand_kf, buf, N, st); }

QORCU_KERNEL void dbuff_randnf_kf(float* buf, int N, const xs64ss_state* states) {
    fill_from_states(buf, N, states, draw_randnf{});
}
int dbuff_randnf(float* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randnf_kf, buf, N, st); }

QORCU_KERNEL void dbuff_randn_kf(double* buf, int N, const xs64ss_state* states) {
    fill_from_states(buf, N, states, draw_randn{});
}
int dbuff_randn(double* buf, int N, xs64ss_state* st) { return fill_device_buffer(dbuff_randn_kf, buf, N, st); }

QORCU_KERNEL void dbuff_randint_kf(int* buf, int N, int low, int high, const xs64ss_state* states) {
    fill_from_states(buf, N, states, draw_randint{low, high});
}
int dbuff_randint(int* buf, int N, int low, int high, xs64ss_state* st) {
    return fill_device_buffer(dbuff_randint_kf, buf, N, st, low, high);
}

}  // namespace random
}  // namespace ridizur
