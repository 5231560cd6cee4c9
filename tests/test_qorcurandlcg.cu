// The LCG family: the known steps on the host and in a kernel, an independent model of both
// generators over many seeds, their variates, and the device fills (dbuff_rand_dpr32 and
// dbuff_rand_dpr32n) against the per-thread seeds they derive.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_random_test_support.hpp"
#include "qorcu_test_support.hpp"

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using qorcu_test::bits;
using qorcu_test::expect_same_bytes;

// ---- generators ------------------------------------------------------------------------------

namespace {

// The generators' definitions in wide integers: the true residue of a * seed + 1, with the
// 32-bit family's product wrapped to 32 bits first.
int model_dpr32(int seed) {
    const std::int32_t wrapped = std::int32_t(std::uint32_t(std::int64_t(seed) * 25137 + 1));
    return int(((std::int64_t(wrapped) % 536870912) + 536870912) % 536870912);
}
long model_dpr64(long seed) {
    const __int128 a = __int128(seed) * 1201633 + 1;
    return long(((a % 4294967295) + 4294967295) % 4294967295);
}

// Row i of the known steps: the next seed after seeds 0, 1, 16 and -1 of the 32-bit family, then
// after seeds 0 and 1 of the 64-bit one.
struct known_step {
    QORCU_HD long operator()(int i) const {
        const long seeds[] = {0, 1, 16, -1, 0, 1};
        if (i < 4) {
            int s = int(seeds[i]);
            ridizur::random::lcg::dpr32_nextseed(&s);
            return s;
        }
        long s = seeds[i];
        ridizur::random::lcg::dpr64_nextseed(&s);
        return s;
    }
};
const long known_next_seeds[] = {1, 25138, 402193, 536845776, 1, 1201634};

}  // namespace

TEST(Lcg, KnownSteps) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(known_step{}, known_next_seeds);
}

TEST(Lcg, StepsAgreeWithTheModelOverManySeeds) {
    std::mt19937_64 gen(12);
    std::vector<int> seeds32 = {INT_MIN, INT_MAX, -536870912, 536870911, 536870912};
    std::vector<long> seeds64 = {-1, 4294967294L, 4294967295L, -4294967295L, 7600000000000L, -7600000000000L};
    for (int i = 0; i < 20000; ++i) {
        seeds32.push_back(int(std::uint32_t(gen())));
        seeds64.push_back(long(gen() % 15200000000000ULL) - 7600000000000L);
    }
    for (const int seed : seeds32) {
        int s = seed;
        ridizur::random::lcg::dpr32_nextseed(&s);
        ASSERT_EQ(s, model_dpr32(seed)) << seed;
        ASSERT_TRUE(s >= 0 && s < 536870912);
    }
    for (const long seed : seeds64) {
        long s = seed;
        ridizur::random::lcg::dpr64_nextseed(&s);
        ASSERT_EQ(s, model_dpr64(seed)) << seed;
        ASSERT_TRUE(s >= 0 && s <= 4294967294L);
    }
}

TEST(Lcg, VariatesStepTheSeedAndANullSeedIsAFixedTemporary) {
    using namespace ridizur::random::lcg;
    dpr32_nextseed(nullptr);
    dpr64_nextseed(nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(bits(dpr32_randf(nullptr)), bits(25138.0f * 0x1p-29f));
        EXPECT_EQ(bits(dpr64_randd(nullptr)), bits(1.0 / 4294967294.0));
        EXPECT_EQ(bits(dpr64_randf(nullptr)), bits(0x1p-32f));
        EXPECT_EQ(bits(dpr32_randnf(nullptr)), bits(dpr32_randnf(nullptr)));
    }
    int s = 123, model = 123;
    const float u = dpr32_randf(&s);
    dpr32_nextseed(&model);
    EXPECT_EQ(s, model);
    EXPECT_EQ(bits(u), bits(float(model) * 0x1p-29f));
    // The normal takes two steps and is Box-Muller's cosine branch of those two uniforms.
    int n = 99, m = 99;
    const float z = dpr32_randnf(&n);
    const float u1 = dpr32_randf(&m), u2 = dpr32_randf(&m);
    EXPECT_EQ(n, m);
    EXPECT_EQ(bits(z), bits(::sqrtf(-2.0f * ridizur::crmath::cr_logf(u1)) * qorcu_test::cr_cosf(u2 * 0x1.921fb6p+2f)));
}

namespace {
struct lcg_functor {
    QORCU_HD float operator()(int i) const {
        int s = i * 7919 - 100000;
        long l = long(i) * 104729;
        const float a = ridizur::random::lcg::dpr32_randf(&s);
        const float b = float(ridizur::random::lcg::dpr64_randd(&l));
        return a + b + ridizur::random::lcg::dpr64_randf(&l) + float(s % 1000) + float(l % 1000);
    }
};
}  // namespace

TEST(Lcg, KernelAgreesWithTheHost) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_kernel_matches_host<float>(lcg_functor{}, 500);
}

// ---- device fills ----------------------------------------------------------------------------

TEST(LcgFills, ThreadSeedsFollowFromThePreviousThread) {
    std::vector<int> seeds(4);
    const int seed = 15;
    const int last = ridizur::random::lcg::dpr32_thread_seeds(&seed, seeds.data(), 4);
    EXPECT_EQ(seeds[0], 402193);  // the step applied to 15 + 0 + 1
    int s = 15;
    for (int j = 0; j < 4; ++j) {
        s = model_dpr32(s + j + 1);
        EXPECT_EQ(seeds[std::size_t(j)], s);
    }
    EXPECT_EQ(last, seeds[3]);
    EXPECT_EQ(ridizur::random::lcg::dpr32_thread_seeds(nullptr, seeds.data(), 1), model_dpr32(2));  // null starts at 1
    // s + j + 1 wraps instead of overflowing.
    const int top = INT_MAX;
    ridizur::random::lcg::dpr32_thread_seeds(&top, seeds.data(), 1);
    EXPECT_EQ(seeds[0], model_dpr32(INT_MIN));
}

class LcgFillsTest : public qorcu_test::device_test {};

TEST_F(LcgFillsTest, EqualTheReconstructionAndHandTheLastSeedBack) {
    const struct { int n, blocks, threads; } table[] = {{100, 3, 5}, {7, 2, 8}, {300001, 256, 512}, {1, 1, 1}};
    for (const bool normal : {false, true}) {
        for (const auto& row : table) {
            SCOPED_TRACE(std::string(normal ? "dpr32n" : "dpr32") + ", N = " + std::to_string(row.n));
            const int nthreads = row.blocks * row.threads;
            std::vector<int> seeds(static_cast<std::size_t>(nthreads));
            const int start = 15;
            const int last = ridizur::random::lcg::dpr32_thread_seeds(&start, seeds.data(), nthreads);
            std::vector<float> want(std::size_t(row.n + 3), -7.0f);
            for (int t = 0; t < nthreads; ++t) {
                int s = seeds[std::size_t(t)];
                for (long i = t; i < row.n; i += nthreads)
                    want[std::size_t(i)] =
                        normal ? ridizur::random::lcg::dpr32_randnf(&s) : ridizur::random::lcg::dpr32_randf(&s);
            }
            std::vector<float> got(want.size(), -7.0f);
            float* d = nullptr;
            ASSERT_EQ(cudaMalloc(&d, sizeof(float) * got.size()), cudaSuccess);
            cudaMemcpy(d, got.data(), sizeof(float) * got.size(), cudaMemcpyHostToDevice);
            int seed = start;
            (normal ? ridizur::dbuff_rand_dpr32n : ridizur::dbuff_rand_dpr32)(d, row.n, &seed, row.blocks, row.threads);
            cudaMemcpy(got.data(), d, sizeof(float) * got.size(), cudaMemcpyDeviceToHost);
            cudaFree(d);
            EXPECT_EQ(seed, last);
            expect_same_bytes(got, want, "LCG fill");
        }
    }
}

TEST_F(LcgFillsTest, NothingToFillChangesNothing) {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float) * 4), cudaSuccess);
    const std::vector<float> marks = {1.0f, 2.0f, 3.0f, 4.0f};
    cudaMemcpy(d, marks.data(), sizeof(float) * 4, cudaMemcpyHostToDevice);
    const std::size_t blocks = qorcu_test::live_device_blocks();
    int seed = 15;
    long seed64 = 15;
    const std::string out = qorcu_test::capture_stdout([&] {
        ridizur::dbuff_rand_dpr32(d, 0, &seed, 2, 2);
        ridizur::dbuff_rand_dpr32(d, -5, &seed, 2, 2);
        ridizur::dbuff_rand_dpr32(nullptr, 4, &seed, 2, 2);
        ridizur::dbuff_rand_dpr32n(d, 0, &seed, 2, 2);
        ridizur::dbuff_rand_dpr32n(nullptr, 4, &seed, 2, 2);
        ridizur::dbuff_rand_dpr64(d, 4, &seed64, 2, 2);  // has no effect at all
        ridizur::dbuff_rand_dpr64(d, 4, nullptr, 2, 2);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(seed, 15);
    EXPECT_EQ(seed64, 15);
    EXPECT_EQ(qorcu_test::live_device_blocks(), blocks);
    std::vector<float> back(4);
    cudaMemcpy(back.data(), d, sizeof(float) * 4, cudaMemcpyDeviceToHost);
    EXPECT_EQ(back, marks);
    cudaFree(d);
}

TEST_F(LcgFillsTest, NullSeedStartsFromOne) {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float) * 6), cudaSuccess);
    ridizur::dbuff_rand_dpr32(d, 6, nullptr, 1, 3);
    std::vector<float> got(6);
    cudaMemcpy(got.data(), d, sizeof(float) * 6, cudaMemcpyDeviceToHost);
    cudaFree(d);
    std::vector<int> seeds(3);
    ridizur::random::lcg::dpr32_thread_seeds(nullptr, seeds.data(), 3);
    for (int i = 0; i < 6; ++i) {
        int s = seeds[std::size_t(i % 3)];
        float v = ridizur::random::lcg::dpr32_randf(&s);
        if (i >= 3) v = ridizur::random::lcg::dpr32_randf(&s);
        EXPECT_EQ(bits(got[std::size_t(i)]), bits(v)) << i;
    }
}
