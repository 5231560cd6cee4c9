// Deliberately bad stream-ordered functions, one kind each (QORCU_PROBE), for the test of the
// no-wait check (check_stream_forms.cmake): each must make the check fail. Host code only; the
// runtime's calls are declared, never linked.
struct CUstream_st;
using cudaStream_t = CUstream_st*;
extern "C" int cudaMemset(void* ptr, int value, unsigned long count);
extern "C" int cudaDeviceSynchronize();
extern "C" int cudaPeekAtLastError();
int step_a(cudaStream_t), step_b(cudaStream_t), step_c(cudaStream_t), step_d(cudaStream_t), step_e(cudaStream_t),
    step_f(cudaStream_t), step_g(cudaStream_t);

namespace ridizur {

#if QORCU_PROBE == 1  // a runtime call that is not on the allow-list
int probe(float* buf, cudaStream_t) { return cudaMemset(buf, 0, sizeof *buf); }
#elif QORCU_PROBE == 2                      // an indirect call through a register
int probe(int (*step)(cudaStream_t), cudaStream_t stream) { return step(stream) + 1; }
#elif QORCU_PROBE == 3                      // an indirect call through memory
struct stage {
    virtual int run(cudaStream_t stream) = 0;
};
int probe(stage* s, cudaStream_t stream) { return s->run(stream) + 1; }
#elif QORCU_PROBE == 4 || QORCU_PROBE == 5  // a jump through a table: in memory (4), notrack through a register (5)
int probe(int which, cudaStream_t stream) {
    switch (which) {
    case 0: return step_a(stream);
    case 1: return step_b(stream);
    case 2: return step_c(stream);
    case 3: return step_d(stream);
    case 4: return step_e(stream);
    case 5: return step_f(stream);
    case 6: return step_g(stream);
    }
    return 0;
}
#endif

}  // namespace ridizur

#if QORCU_PROBE == 6
// A wait behind a function of this file only, reached from another section: the jump's relocation
// names the code section and an offset, not a symbol, as for calls into a function's cold part
// or into a file-local kernel stub.
asm(R"(
    .text
    .type qorcu_probe_wait, @function
qorcu_probe_wait:
.Lqorcu_probe_wait:
    jmp cudaDeviceSynchronize
    .size qorcu_probe_wait, .-qorcu_probe_wait
    .section .text.qorcu_probe, "ax", @progbits
    .globl _ZN7ridizur5probeEP11CUstream_st
    .type _ZN7ridizur5probeEP11CUstream_st, @function
_ZN7ridizur5probeEP11CUstream_st:
    jmp .Lqorcu_probe_wait
    .size _ZN7ridizur5probeEP11CUstream_st, .-_ZN7ridizur5probeEP11CUstream_st
    .text
)");
#endif
