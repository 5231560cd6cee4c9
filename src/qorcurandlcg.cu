// Linear congruential generators: the host derivation of a fill's thread seeds and the
// generators' self-checks (the generators themselves are inline in the header).
#include "qorculib3/qorcurandlcg.hpp"

#include <cstdint>
#include <cstdio>

namespace ridizur {
namespace random {
namespace lcg {

int dpr32_thread_seeds(const int* seed, int* out, long count) {
    int s = seed != nullptr ? *seed : 1;
    for (long j = 0; j < count; ++j) {
        // s + j + 1 wraps in 32 bits, as the seeds themselves do.
        s = static_cast<int>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(j) + 1u);
        dpr32_nextseed(&s);
        if (out != nullptr) out[j] = s;
    }
    return s;
}

namespace {

constexpr int stat_draws = 1000000;

// Mean and population standard deviation of `stat_draws` draws, accumulated in double.
template <class Draw>
void print_moments(const char* what, Draw draw) {
    double sum = 0.0, sumsq = 0.0;
    for (int i = 0; i < stat_draws; ++i) {
        const double v = draw();
        sum = sum + v;
        sumsq = sumsq + v * v;
    }
    const double mean = sum / stat_draws;
    std::printf("\t%s: mean %1.4f stdev %1.4f (N=%d)\n", what, mean, ::sqrt(sumsq / stat_draws - mean * mean),
                stat_draws);
}

// The first five seeds that `step` gives from `seed`, one line each ("\tseed[<index>] = <seed>").
template <class Int>
void print_first_seeds(Int seed, void (*step)(Int*)) {
    for (int j = 0; j < 5; ++j) {
        step(&seed);
        std::printf("\tseed[%d] = %lld\n", j, static_cast<long long>(seed));
    }
}

}  // namespace

void test_dprg32() {
    std::printf("dpr32 generator from seed 1...\n");
    print_first_seeds(1, dpr32_nextseed);
    int seed = 1;
    print_moments("dpr32_randf (expect 0.5000, 0.2887)", [&] { return double(dpr32_randf(&seed)); });
    print_moments("dpr32_randnf (expect 0.0000, 1.0000)", [&] { return double(dpr32_randnf(&seed)); });
}

void test_dprg64() {
    std::printf("dpr64 generator from seed 0...\n");
    print_first_seeds(0L, dpr64_nextseed);
    long seed = 0;
    print_moments("dpr64_randd (expect 0.5000, 0.2887)", [&] { return dpr64_randd(&seed); });
    print_moments("dpr64_randf (expect 0.5000, 0.2887)", [&] { return double(dpr64_randf(&seed)); });
}

}  // namespace lcg
}  // namespace random
}  // namespace ridizur
