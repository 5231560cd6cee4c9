// cuRAND's host generators (the CUDA toolkit's, run on the CPU) filling 16777216 floats, for
// bench_fills. Kept apart from the library: the toolkit's headers bring the real runtime's
// declarations, which must not meet the host backend's stand-in.
#include <benchmark/benchmark.h>
#include <curand.h>

#include <vector>

namespace {

constexpr int n = 16777216;

void curand_host_uniform(benchmark::State& state, curandRngType_t type) {
    curandGenerator_t gen;
    if (curandCreateGeneratorHost(&gen, type) != CURAND_STATUS_SUCCESS) {
        state.SkipWithError("curandCreateGeneratorHost failed");
        return;
    }
    curandSetPseudoRandomGeneratorSeed(gen, 1234ULL);
    std::vector<float> buf(n, 1.0f);
    for (auto _ : state) {
        if (curandGenerateUniform(gen, buf.data(), n) != CURAND_STATUS_SUCCESS) {
            state.SkipWithError("curandGenerateUniform failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    curandDestroyGenerator(gen);
    state.SetBytesProcessed(state.iterations() * int64_t(n) * 4);
}

void BM_curand_host_XORWOW(benchmark::State& s) { curand_host_uniform(s, CURAND_RNG_PSEUDO_XORWOW); }
void BM_curand_host_PHILOX4_32_10(benchmark::State& s) { curand_host_uniform(s, CURAND_RNG_PSEUDO_PHILOX4_32_10); }

}  // namespace

BENCHMARK(BM_curand_host_XORWOW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curand_host_PHILOX4_32_10)->Unit(benchmark::kMillisecond)->UseRealTime();
