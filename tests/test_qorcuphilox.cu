// The counter-based generator and its fills: the known answers on the host and in a kernel, the
// CUDA toolkit's host generator as the oracle, the per-thread stream as the model of every fill
// on the host and the device, the same bits under any split, geometry or worker count, and the
// refusals of bad requests.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_host_faults.hpp"
#include "qorcu_test_support.hpp"

#if defined(QORCU_HAVE_CURAND_ORACLE)
#include "oracle/curand_oracle.hpp"
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace ridizur::random::philox;
namespace rr = ridizur::random;
using qorcu_test::bits;

namespace {

std::array<std::uint32_t, 4> words_of(philox_ctr c) { return {c.x, c.y, c.z, c.w}; }

// randint's widest ranges of one word, 2^31, and narrowest of two, 2^31 + 1, and a wide one.
constexpr int half_range = 1 << 30;
constexpr int wide_low = -1000000000, wide_high = 2000000000;

struct known_answer {
    philox_ctr counter;
    philox_key key;
    philox_ctr result;
};
constexpr known_answer known_answers[] = {
#include "philox_known_answers.inc"
};
constexpr int known_answer_rows = int(sizeof(known_answers) / sizeof(known_answers[0]));

// The rows travel into the kernel with the functor.
struct known_answer_bijection {
    known_answer rows[known_answer_rows];
    QORCU_HD philox_ctr operator()(int i) const { return philox4x32_10(rows[i].counter, rows[i].key); }
};

}  // namespace

TEST(Philox, KnownAnswersOnTheHostAndInAKernel) {
    QORCU_NEEDS_DEVICE();
    known_answer_bijection bijection;
    std::copy(std::begin(known_answers), std::end(known_answers), bijection.rows);
    const std::vector<philox_ctr> device = qorcu_test::device_map<philox_ctr>(bijection, known_answer_rows, 1, 1);
    for (int i = 0; i < known_answer_rows; ++i) {
        EXPECT_EQ(words_of(bijection(i)), words_of(known_answers[i].result)) << "row " << i << " on the host";
        EXPECT_EQ(words_of(device[std::size_t(i)]), words_of(known_answers[i].result)) << "row " << i << " in a kernel";
    }
}

TEST(Philox, ConstantsHaveTheirBitPatterns) {
    EXPECT_EQ(bits(randnf_angle_step), 0x30C90FDBu);
    EXPECT_EQ(bits(randnf_angle_step), bits(0x1.921fb6p+2f) - (32u << 23)) << "2pi in float, times 2^-32";
}

TEST(Philox, RandintCoversItsRangeFromBothEndsOfTheWord) {
    const struct {
        std::uint32_t w;
        int low, high, value;
    } table[] = {
        {0u, -5, 7, -5},
        {0xFFFFFFFFu, -5, 7, 6},
        {0x80000000u, 0, 10, 5},
        {0u, INT_MIN, INT_MAX, INT_MIN},
        {0xFFFFFFFFu, INT_MIN, INT_MAX, INT_MAX - 1},  // a width that int cannot hold
        {0xFFFFFFFFu, 3, 4, 3},
        {123u, 4, 4, 4},  // an empty range gives low
        {123u, 9, -9, 9},
    };
    for (const auto& row : table)
        EXPECT_EQ(randint_of(row.w, row.low, row.high), row.value)
            << row.w << " in [" << row.low << ", " << row.high << ")";
}

TEST(Philox, RandintOfTwoWordsTakesAll64BitsAcrossItsRange) {
    const struct {
        std::uint32_t x, y;
        int low, high, value;
    } table[] = {
        {0u, 0u, -1000000000, 2000000000, -1000000000},
        {0xFFFFFFFFu, 0xFFFFFFFFu, -1000000000, 2000000000, 1999999999},
        {0u, 0x80000000u, INT_MIN, INT_MAX, -1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, INT_MIN, INT_MAX, INT_MAX - 1},
        {0xFFFFFFFFu, 0u, INT_MIN, INT_MAX, INT_MIN},
        {0xFFFFFFFFu, 1u, INT_MIN, INT_MAX, INT_MIN + 1},  // the low word's carry
        {0x12345678u, 0x9abcdef0u, -half_range, half_range + 1, 224292728},
        {5u, 6u, 7, 7, 7},  // an empty range gives low
    };
    for (const auto& row : table)
        EXPECT_EQ(randint_of(row.x, row.y, row.low, row.high), row.value)
            << row.x << ", " << row.y << " in [" << row.low << ", " << row.high << ")";
}

TEST(Philox, RandintTakesTwoWordsForWidthsAbove2To31Only) {
    const struct {
        int low, high;
        bool two;
    } table[] = {
        {0, INT_MAX, false},
        {-half_range, half_range, false},
        {INT_MIN, 0, false},
        {-half_range, half_range + 1, true},
        {INT_MIN, 1, true},
        {INT_MIN, INT_MAX, true},
        {wide_low, wide_high, true},
        {5, 5, false},
        {5, -5, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(randint_takes_two_words(row.low, row.high), row.two) << "[" << row.low << ", " << row.high << ")";
        philox_stream words(3, 1, 2), s = words;
        const std::uint32_t x = words.u32(), y = words.u32();
        EXPECT_EQ(s.randint(row.low, row.high),
                  row.two ? randint_of(x, y, row.low, row.high) : randint_of(x, row.low, row.high));
        EXPECT_EQ(s.u32(), row.two ? words.u32() : y) << "the words that the stream's randint read";
    }
}

// randint64_of against the 128-bit product itself: low + floor(r * width / 2^128), r the block's
// 128 bits, for ranges of every size up to the whole one, on blocks at the extremes and spread.
TEST(Philox, Randint64IsTheHigh64BitsOfTheBlockTimesTheWidth) {
    using u128 = unsigned __int128;
    const struct {
        std::int64_t low, high;
    } ranges[] = {{0, 0},
                  {-5, 7},
                  {INT64_MIN, INT64_MIN + 2},
                  {0, INT64_MAX},
                  {-1, INT64_MAX},
                  {INT64_MIN, INT64_MAX - 1},
                  {INT64_MIN, INT64_MAX},
                  {-(std::int64_t(1) << 62), (std::int64_t(1) << 62) + 12345}};
    std::vector<philox_ctr> blocks = {{0, 0, 0, 0}, {~0u, ~0u, ~0u, ~0u}, {~0u, ~0u, 0, 0}, {0, 0, ~0u, ~0u}};
    for (std::uint64_t b = 0; b < 64; ++b) blocks.push_back(philox4x32_10(philox_counter(b, 3), philox_seed_key(b)));
    for (const auto& r : ranges) {
        const u128 width = u128(std::uint64_t(r.high) - std::uint64_t(r.low)) + 1;
        for (const philox_ctr& c : blocks) {
            const u128 block = c.x | u128(c.y) << 32 | u128(c.z) << 64 | u128(c.w) << 96;
            // r * width / 2^128 as (r / 2^64) * width + ((r mod 2^64) * width) / 2^64, all exact.
            const u128 step = ((block >> 64) * width + (((block & UINT64_MAX) * width) >> 64)) >> 64;
            const std::int64_t want = std::int64_t(std::uint64_t(r.low) + std::uint64_t(step));
            EXPECT_EQ(randint64_of(c, r.low, r.high), want) << "[" << r.low << ", " << r.high << "]";
            EXPECT_TRUE(want >= r.low && want <= r.high);
        }
        EXPECT_EQ(randint64_of({0, 0, 0, 0}, r.low, r.high), r.low);
        EXPECT_EQ(randint64_of({~0u, ~0u, ~0u, ~0u}, r.low, r.high), r.high);
    }
    EXPECT_EQ(randint64_of({1, 2, 3, 4}, 9, 8), 9) << "an empty range gives low";
}

TEST(Philox, UniformConversionsAtTheExtremeWords) {
    const struct {
        std::uint32_t w;
        float value;
    } floats[] = {{0u, 0x1p-33f},      {1u, 0x1.8p-32f},   {0x80000000u, 0.5f}, {0xFFFFFF7Fu, 0x1.fffffep-1f},
                  {0xFFFFFF80u, 1.0f}, {0xFFFFFFFFu, 1.0f}};
    for (const auto& row : floats) EXPECT_EQ(bits(randf_of(row.w)), bits(row.value)) << row.w;
    const struct {
        std::uint32_t x, y;
        double value;
    } doubles[] = {{0u, 0u, 0x1p-54},
                   {1u, 0u, 0x1.8p-53},
                   {0u, 0x80000000u, 0.5},
                   {0x1FFFFFu, 0xFFFFFFFFu, 1.0},  // the largest 53 bits
                   {0x1FFFFEu, 0xFFFFFFFFu, 0x1.ffffffffffffep-1},
                   {0xFFFFFFFFu, 0xFFFFFFFFu, 0x1.fffff002p-1}};
    for (const auto& row : doubles) EXPECT_EQ(bits(rand_of(row.x, row.y)), bits(row.value)) << row.x << ", " << row.y;
}

TEST(Philox, TheCounterAndKeyOfTheLayoutPlaceTheHighWordsAsThePublishedVectors) {
    // The published vectors' counters and keys as a block index, a subsequence and a seed, each
    // with its high word set.
    const struct {
        std::uint64_t b, q, seed;
        philox_ctr result;
    } rows[] = {
        {~0ULL, ~0ULL, ~0ULL, known_answers[1].result},
        {0x85a308d3243f6a88ULL, 0x0370734413198a2eULL, 0x299f31d0a4093822ULL, known_answers[2].result},
    };
    for (const auto& r : rows)
        EXPECT_EQ(words_of(philox4x32_10(philox_counter(r.b, r.q), philox_seed_key(r.seed))), words_of(r.result))
            << r.b;
}

namespace ridizur {
namespace random {
namespace detail {
// Defined in the library's source: by the host fills' batch of SIMD path p, philox4x32_10 of the
// 16 counters `first` plus l in the z word, or false where the CPU cannot run p.
bool philox4x32_10_batch_on(ridizur::util::simd_path p, philox_ctr first, philox_key key, philox_ctr* out);
// The host form of the device fills' 128-bit group store: stops the program at an address that
// is not 16-byte aligned, as the GPU's store faults there.
template <class T>
void store_aligned_group_on_host(const T (&values)[4], T* out);
}  // namespace detail
}  // namespace random
}  // namespace ridizur

template <class T>
void expect_group_store_refuses_misaligned() {
    alignas(16) T buf[12] = {};
    const T values[4] = {T(1), T(2), T(3), T(4)};
    ridizur::random::detail::store_aligned_group_on_host(values, buf + 16 / sizeof(T));
    EXPECT_EQ(std::vector<T>(buf + 16 / sizeof(T), buf + 16 / sizeof(T) + 4), std::vector<T>(values, values + 4));
    for (T* at : {buf + 1, buf + 16 / sizeof(T) + 1})
        EXPECT_DEATH(ridizur::random::detail::store_aligned_group_on_host(values, at), "")
            << "at " << (reinterpret_cast<std::uintptr_t>(at) % 16) << " bytes past a 16-byte boundary";
}

TEST(PhiloxGroupStoreDeathTest, TheHostFormStopsAtAnAddressThatIsNot16ByteAligned) {
    // The aligned path of a fill, taken for a buffer where it does not apply, then fails here as
    // on a GPU instead of passing through element stores.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    expect_group_store_refuses_misaligned<float>();
    expect_group_store_refuses_misaligned<double>();
}

TEST(PhiloxHostBatch, EveryPathsBatchEqualsTheBijectionOnEveryWord) {
    // First counters of every combination of words at the products' edges (z + l then crosses
    // 2^32 too), then of scattered words.
    const std::uint32_t edges[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, ~0u - 7u, ~0u, PHILOX_M4x32_0, PHILOX_M4x32_1};
    std::vector<philox_ctr> firsts;
    for (const std::uint32_t x : edges)
        for (const std::uint32_t y : edges)
            for (const std::uint32_t z : edges)
                for (const std::uint32_t w : edges) firsts.push_back({x, y, z, w});
    for (std::uint64_t i = 0; i < 1024; ++i)
        firsts.push_back(philox4x32_10(philox_counter(i, 7), {0x13198a2eu, 0x03707344u}));
    // Keys whose words run to 0 and to all ones at each round of the schedule, whose every
    // increment carries out of 32 bits.
    std::vector<philox_key> keys = {{0u, 0u}, {~0u, ~0u}, {0xa4093822u, 0x299f31d0u}};
    for (std::uint32_t r = 1; r < 10; ++r) {
        keys.push_back({0u - r * PHILOX_W32_0, ~0u - r * PHILOX_W32_1});
        keys.push_back({~0u - r * PHILOX_W32_0, 0u - r * PHILOX_W32_1});
    }
    // False where the CPU cannot run the path.
    const auto check_path = [&](ridizur::util::simd_path p) {
        int shown = 0;
        for (const philox_key key : keys)
            for (const philox_ctr first : firsts) {
                philox_ctr batch[16];
                if (!ridizur::random::detail::philox4x32_10_batch_on(p, first, key, batch)) return false;
                for (std::uint32_t l = 0; l < 16 && shown < 5; ++l) {
                    const philox_ctr c{first.x, first.y, first.z + l, first.w};
                    if (words_of(batch[l]) != words_of(philox4x32_10(c, key))) {
                        ADD_FAILURE() << ridizur::util::simd_path_name(p) << std::hex << ": counter " << c.x << " "
                                      << c.y << " " << c.z << " " << c.w << ", key " << key.x << " " << key.y;
                        ++shown;
                    }
                }
            }
        return true;
    };
    std::string missing;
    for (const ridizur::util::simd_path p :
         {ridizur::util::simd_path::sse2, ridizur::util::simd_path::avx2, ridizur::util::simd_path::avx512})
        if (!check_path(p)) missing += std::string(missing.empty() ? "" : ", ") + ridizur::util::simd_path_name(p);
    if (!missing.empty()) GTEST_SKIP() << "checked the paths this CPU runs; it cannot run " << missing;
}

// ---- the stream --------------------------------------------------------------------------------

TEST(PhiloxStream, WordsFollowTheCounterDefinitionAndSkipMovesByWords) {
    const struct {
        std::uint64_t seed, subsequence, offset;
    } cases[] = {
        {0, 0, 0}, {0xdeadbeefcafef00dULL, 65535, 7}, {12, (1ULL << 40) + 3, 5000000001ULL}, {5, 1, UINT64_MAX - 2}};
    for (const auto& c : cases) {
        philox_stream s(c.seed, c.subsequence, c.offset);
        for (std::uint64_t k = c.offset; k != c.offset + 9; ++k) {  // wraps past 2^64 in the last case
            const philox_ctr block = philox4x32_10(philox_counter(k / 4, c.subsequence), philox_seed_key(c.seed));
            EXPECT_EQ(s.u32(), philox_word(block, unsigned(k % 4)))
                << "word " << k << " of subsequence " << c.subsequence;
        }
        for (const std::uint64_t n : {0ULL, 1ULL, 3ULL, 4ULL, 1000003ULL}) {
            philox_stream skipped(c.seed, c.subsequence, c.offset), stepped = skipped;
            skipped.skip(n);
            for (std::uint64_t k = 0; k < n; ++k) stepped.u32();
            EXPECT_EQ(skipped.u32(), stepped.u32()) << "skip(" << n << ")";
        }
    }
}

TEST(PhiloxStream, NormalsComeInPairsAndSkipDropsTheSecond) {
    philox_stream words(77, 3, 5);
    std::uint32_t w[8];
    for (std::uint32_t& v : w) v = words.u32();

    philox_stream s(77, 3, 5);
    const normal_pair<float> pf = randnf_pair_of(w[0], w[1]);
    EXPECT_EQ(bits(s.randnf()), bits(pf.first));
    EXPECT_EQ(bits(s.randnf()), bits(pf.second)) << "the second reads no word";
    EXPECT_EQ(s.u32(), w[2]);
    s.randnf();  // the pair of words 3 and 4; its second is then dropped
    s.skip(0);
    EXPECT_EQ(bits(s.randnf()), bits(randnf_pair_of(w[5], w[6]).first));

    philox_stream d(77, 3, 5);
    const normal_pair<double> pd = randn_pair_of(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(bits(d.randn()), bits(pd.first));
    EXPECT_EQ(bits(d.randn()), bits(pd.second));
    EXPECT_EQ(bits(d.rand()), bits(rand_of(w[4], w[5])));
    EXPECT_EQ(bits(d.randf()), bits(randf_of(w[6])));
    EXPECT_EQ(d.randint(0, 1000), randint_of(w[7], 0, 1000));
}

// ---- the fills ---------------------------------------------------------------------------------

namespace {

// A variate's four fills in one shape; randint's take the tests' range.
template <class T>
struct fill_set {
    const char* name;
    int (*device)(T*, long long, std::uint64_t, std::uint64_t);
    int (*device_on)(T*, long long, std::uint64_t, std::uint64_t, int, int);
    int (*host)(T*, long long, std::uint64_t, std::uint64_t);
    int (*host_on)(T*, long long, std::uint64_t, std::uint64_t, int);
    const char* range = "";  // randint's, in the test's name
};

/// randint's fills over [Low, High).
template <int Low, int High>
struct randint_in {
    static int device(int* b, long long n, std::uint64_t s, std::uint64_t o) {
        return rr::dbuff_philox_randint(b, n, Low, High, s, o);
    }
    static int device_on(int* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) {
        return rr::dbuff_philox_randint(b, n, Low, High, s, o, nb, nt);
    }
    static int host(int* b, long long n, std::uint64_t s, std::uint64_t o) {
        return rr::hbuff_philox_randint(b, n, Low, High, s, o);
    }
    static int host_on(int* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {
        return rr::hbuff_philox_randint(b, n, Low, High, s, o, nw);
    }
};
constexpr int test_low = -5, test_high = 7;

/// randint64's fills over [Low, High].
template <std::int64_t Low, std::int64_t High>
struct randint64_in {
    using T = std::int64_t;
    static int device(T* b, long long n, std::uint64_t s, std::uint64_t o) {
        return rr::dbuff_philox_randint64(b, n, Low, High, s, o);
    }
    static int device_on(T* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) {
        return rr::dbuff_philox_randint64(b, n, Low, High, s, o, nb, nt);
    }
    static int host(T* b, long long n, std::uint64_t s, std::uint64_t o) {
        return rr::hbuff_philox_randint64(b, n, Low, High, s, o);
    }
    static int host_on(T* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {
        return rr::hbuff_philox_randint64(b, n, Low, High, s, o, nw);
    }
};

// The fills of the variates with real parameters, at the tests' parameters.
#define QORCU_FILLS_AT(STRUCT, NAME, T, ...)                                                        \
    struct STRUCT {                                                                                 \
        static int device(T* b, long long n, std::uint64_t s, std::uint64_t o) {                    \
            return rr::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o);                                \
        }                                                                                           \
        static int device_on(T* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) { \
            return rr::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, nb, nt);                        \
        }                                                                                           \
        static int host(T* b, long long n, std::uint64_t s, std::uint64_t o) {                      \
            return rr::hbuff_philox_##NAME(b, n, __VA_ARGS__, s, o);                                \
        }                                                                                           \
        static int host_on(T* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {           \
            return rr::hbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, nw);                            \
        }                                                                                           \
    };
constexpr float test_scale = 2.5f, test_mean = 0.5f, test_sigma = 0.75f, test_lowf = -3.0f, test_highf = 5.0f;
constexpr double test_small_lam = 4.0, test_large_lam = 1234.5;
QORCU_FILLS_AT(exponentialf_at, exponentialf, float, test_scale)
QORCU_FILLS_AT(exponential_at, exponential, double, test_scale)
QORCU_FILLS_AT(lognormalf_at, lognormalf, float, test_mean, test_sigma)
QORCU_FILLS_AT(lognormal_at, lognormal, double, test_mean, test_sigma)
QORCU_FILLS_AT(uniformf_at, uniformf, float, test_lowf, test_highf)
QORCU_FILLS_AT(uniform_at, uniform, double, test_lowf, test_highf)
QORCU_FILLS_AT(poisson_small_at, poisson, std::uint32_t, test_small_lam)
QORCU_FILLS_AT(poisson_large_at, poisson, std::uint32_t, test_large_lam)
#undef QORCU_FILLS_AT

// The stream's draw of each variate.
struct draw_u32 {
    QORCU_HD std::uint32_t operator()(philox_stream& s) const { return s.u32(); }
};
struct draw_randf {
    QORCU_HD float operator()(philox_stream& s) const { return s.randf(); }
};
struct draw_rand {
    QORCU_HD double operator()(philox_stream& s) const { return s.rand(); }
};
struct draw_randnf {
    QORCU_HD float operator()(philox_stream& s) const { return s.randnf(); }
};
struct draw_randn {
    QORCU_HD double operator()(philox_stream& s) const { return s.randn(); }
};
template <int Low, int High>
struct draw_randint_in {
    QORCU_HD int operator()(philox_stream& s) const { return s.randint(Low, High); }
};

template <std::int64_t Low, std::int64_t High>
struct draw_randint64_in {
    QORCU_HD std::int64_t operator()(philox_stream& s) const { return s.randint64(Low, High); }
};

// The new variates from the stream's words and normals.
struct draw_exponentialf {
    QORCU_HD float operator()(philox_stream& s) const { return exponentialf_of(s.u32(), test_scale); }
};
struct draw_exponential {
    QORCU_HD double operator()(philox_stream& s) const {
        const std::uint32_t x = s.u32();
        return exponential_of(x, s.u32(), test_scale);
    }
};
struct draw_lognormalf {
    QORCU_HD float operator()(philox_stream& s) const { return lognormalf_of(s.randnf(), test_mean, test_sigma); }
};
struct draw_lognormal {
    QORCU_HD double operator()(philox_stream& s) const { return lognormal_of(s.randn(), test_mean, test_sigma); }
};
struct draw_uniformf {
    QORCU_HD float operator()(philox_stream& s) const { return uniformf_of(s.u32(), test_lowf, test_highf); }
};
struct draw_uniform {
    QORCU_HD double operator()(philox_stream& s) const {
        const std::uint32_t x = s.u32();
        return uniform_of(x, s.u32(), test_lowf, test_highf);
    }
};

// The fill-element function of each variate.
struct element_u32 {
    QORCU_HD std::uint32_t operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_u32(i, s, o);
    }
};
struct element_randf {
    QORCU_HD float operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_randf(i, s, o);
    }
};
struct element_rand {
    QORCU_HD double operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_rand(i, s, o);
    }
};
struct element_randnf {
    QORCU_HD float operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_randnf(i, s, o);
    }
};
struct element_randn {
    QORCU_HD double operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_randn(i, s, o);
    }
};
template <int Low, int High>
struct element_randint_in {
    QORCU_HD int operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_randint(i, Low, High, s, o);
    }
};

template <std::int64_t Low, std::int64_t High>
struct element_randint64_in {
    QORCU_HD std::int64_t operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const {
        return fill_element_randint64(i, Low, High, s, o);
    }
};

#define QORCU_ELEMENT_AT(STRUCT, NAME, T, ...)                                           \
    struct STRUCT {                                                                      \
        QORCU_HD T operator()(std::uint64_t i, std::uint64_t s, std::uint64_t o) const { \
            return fill_element_##NAME(i, __VA_ARGS__, s, o);                            \
        }                                                                                \
    };
QORCU_ELEMENT_AT(element_exponentialf, exponentialf, float, test_scale)
QORCU_ELEMENT_AT(element_exponential, exponential, double, test_scale)
QORCU_ELEMENT_AT(element_lognormalf, lognormalf, float, test_mean, test_sigma)
QORCU_ELEMENT_AT(element_lognormal, lognormal, double, test_mean, test_sigma)
QORCU_ELEMENT_AT(element_uniformf, uniformf, float, test_lowf, test_highf)
QORCU_ELEMENT_AT(element_uniform, uniform, double, test_lowf, test_highf)
QORCU_ELEMENT_AT(element_poisson_small, poisson, std::uint32_t, test_small_lam)
QORCU_ELEMENT_AT(element_poisson_large, poisson, std::uint32_t, test_large_lam)
#undef QORCU_ELEMENT_AT

/// A variate under test: its element type, its draw, its fill-element function, the Philox blocks
/// behind each group of four elements, and its fills.
template <class Value, class Draw, class Element, int Blocks, const fill_set<Value>& Fills>
struct variate_tag {
    using T = Value;
    static constexpr int blocks = Blocks;
    static constexpr const fill_set<T>& fills = Fills;
    QORCU_HD static T draw(philox_stream& s) { return Draw{}(s); }
    QORCU_HD static T element(std::uint64_t i, std::uint64_t seed, std::uint64_t offset) {
        return Element{}(i, seed, offset);
    }
};

constexpr fill_set<std::uint32_t> u32_fills{"u32", rr::dbuff_philox_u32, rr::dbuff_philox_u32, rr::hbuff_philox_u32,
                                            rr::hbuff_philox_u32};
constexpr fill_set<float> randf_fills{"randf", rr::dbuff_philox_randf, rr::dbuff_philox_randf, rr::hbuff_philox_randf,
                                      rr::hbuff_philox_randf};
constexpr fill_set<double> rand_fills{"rand", rr::dbuff_philox_rand, rr::dbuff_philox_rand, rr::hbuff_philox_rand,
                                      rr::hbuff_philox_rand};
constexpr fill_set<float> randnf_fills{"randnf", rr::dbuff_philox_randnf, rr::dbuff_philox_randnf,
                                       rr::hbuff_philox_randnf, rr::hbuff_philox_randnf};
constexpr fill_set<double> randn_fills{"randn", rr::dbuff_philox_randn, rr::dbuff_philox_randn, rr::hbuff_philox_randn,
                                       rr::hbuff_philox_randn};
template <int Low, int High>
constexpr fill_set<int> randint_fills_in(const char* range) {
    using f = randint_in<Low, High>;
    return {"randint", f::device, f::device_on, f::host, f::host_on, range};
}
constexpr fill_set<int> randint_fills = randint_fills_in<test_low, test_high>("");
constexpr fill_set<int> randint_one_word_fills = randint_fills_in<-half_range, half_range>("_width_2_31");
constexpr fill_set<int> randint_two_word_fills = randint_fills_in<-half_range, half_range + 1>("_width_2_31_plus_1");
constexpr fill_set<int> randint_wide_fills = randint_fills_in<wide_low, wide_high>("_wide");
template <std::int64_t Low, std::int64_t High>
constexpr fill_set<std::int64_t> randint64_fills_in(const char* range) {
    using f = randint64_in<Low, High>;
    return {"randint64", f::device, f::device_on, f::host, f::host_on, range};
}
constexpr std::int64_t int64_lowest = INT64_MIN, int64_highest = INT64_MAX;
constexpr std::int64_t int64_wide_low = -(std::int64_t(1) << 62), int64_wide_high = (std::int64_t(1) << 62) + 12345;
constexpr fill_set<std::int64_t> randint64_fills = randint64_fills_in<test_low, test_high>("");
constexpr fill_set<std::int64_t> randint64_wide_fills = randint64_fills_in<int64_wide_low, int64_wide_high>("_wide");
constexpr fill_set<std::int64_t> randint64_whole_fills =
    randint64_fills_in<int64_lowest, int64_highest>("_whole_range");

using u32_tag = variate_tag<std::uint32_t, draw_u32, element_u32, 1, u32_fills>;
using randf_tag = variate_tag<float, draw_randf, element_randf, 1, randf_fills>;
using rand_tag = variate_tag<double, draw_rand, element_rand, 2, rand_fills>;
using randnf_tag = variate_tag<float, draw_randnf, element_randnf, 1, randnf_fills>;
using randn_tag = variate_tag<double, draw_randn, element_randn, 2, randn_fills>;
template <int Low, int High, int Blocks, const fill_set<int>& Fills>
using randint_tag_in = variate_tag<int, draw_randint_in<Low, High>, element_randint_in<Low, High>, Blocks, Fills>;
using randint_tag = randint_tag_in<test_low, test_high, 1, randint_fills>;
using randint_one_word_tag = randint_tag_in<-half_range, half_range, 1, randint_one_word_fills>;
using randint_two_word_tag = randint_tag_in<-half_range, half_range + 1, 2, randint_two_word_fills>;
using randint_wide_tag = randint_tag_in<wide_low, wide_high, 2, randint_wide_fills>;
template <std::int64_t Low, std::int64_t High, const fill_set<std::int64_t>& Fills>
using randint64_tag_in =
    variate_tag<std::int64_t, draw_randint64_in<Low, High>, element_randint64_in<Low, High>, 4, Fills>;
using randint64_tag = randint64_tag_in<test_low, test_high, randint64_fills>;
using randint64_wide_tag = randint64_tag_in<int64_wide_low, int64_wide_high, randint64_wide_fills>;
using randint64_whole_tag = randint64_tag_in<int64_lowest, int64_highest, randint64_whole_fills>;

constexpr fill_set<float> exponentialf_fills{"exponentialf", exponentialf_at::device, exponentialf_at::device_on,
                                             exponentialf_at::host, exponentialf_at::host_on};
constexpr fill_set<double> exponential_fills{"exponential", exponential_at::device, exponential_at::device_on,
                                             exponential_at::host, exponential_at::host_on};
constexpr fill_set<float> lognormalf_fills{"lognormalf", lognormalf_at::device, lognormalf_at::device_on,
                                           lognormalf_at::host, lognormalf_at::host_on};
constexpr fill_set<double> lognormal_fills{"lognormal", lognormal_at::device, lognormal_at::device_on,
                                           lognormal_at::host, lognormal_at::host_on};
constexpr fill_set<float> uniformf_fills{"uniformf", uniformf_at::device, uniformf_at::device_on, uniformf_at::host,
                                         uniformf_at::host_on};
constexpr fill_set<double> uniform_fills{"uniform", uniform_at::device, uniform_at::device_on, uniform_at::host,
                                         uniform_at::host_on};
constexpr fill_set<std::uint32_t> poisson_small_fills{"poisson",
                                                      poisson_small_at::device,
                                                      poisson_small_at::device_on,
                                                      poisson_small_at::host,
                                                      poisson_small_at::host_on,
                                                      "_by_inversion"};
constexpr fill_set<std::uint32_t> poisson_large_fills{"poisson",
                                                      poisson_large_at::device,
                                                      poisson_large_at::device_on,
                                                      poisson_large_at::host,
                                                      poisson_large_at::host_on,
                                                      "_by_rejection"};

using exponentialf_tag = variate_tag<float, draw_exponentialf, element_exponentialf, 1, exponentialf_fills>;
using exponential_tag = variate_tag<double, draw_exponential, element_exponential, 2, exponential_fills>;
using lognormalf_tag = variate_tag<float, draw_lognormalf, element_lognormalf, 1, lognormalf_fills>;
using lognormal_tag = variate_tag<double, draw_lognormal, element_lognormal, 2, lognormal_fills>;
using uniformf_tag = variate_tag<float, draw_uniformf, element_uniformf, 1, uniformf_fills>;
using uniform_tag = variate_tag<double, draw_uniform, element_uniform, 2, uniform_fills>;

/// Poisson's model: attempt a of element 4m + k is the block at word 4 (4 (m / 65536) + k) of
/// subsequence m mod 65536 + 2^32 a, read by a stream of its own.
template <const double& Lam>
struct draw_poisson_at {
    QORCU_HD std::uint32_t operator()(std::uint64_t seed, std::uint64_t p) const {
        const std::uint64_t m = p / 4, k = p % 4;
        return poisson_of(poisson_params_of(Lam), [&](std::uint32_t a) {
            philox_stream s(seed, m % standard_subsequences + (std::uint64_t(a) << 32),
                            4 * (4 * (m / standard_subsequences) + k));
            const std::uint32_t x = s.u32(), y = s.u32(), z = s.u32();
            return philox_ctr{x, y, z, s.u32()};
        });
    }
};
template <const double& Lam, class Element, const fill_set<std::uint32_t>& Fills>
struct poisson_tag_at : variate_tag<std::uint32_t, draw_u32, Element, 4, Fills> {
    QORCU_HD static std::uint32_t model_element(std::uint64_t seed, std::uint64_t p) {
        return draw_poisson_at<Lam>{}(seed, p);
    }
};
using poisson_small_tag = poisson_tag_at<test_small_lam, element_poisson_small, poisson_small_fills>;
using poisson_large_tag = poisson_tag_at<test_large_lam, element_poisson_large, poisson_large_fills>;

template <class Tag, class = void>
struct has_own_model : std::false_type {};
template <class Tag>
struct has_own_model<Tag, std::void_t<decltype(&Tag::model_element)>> : std::true_type {};

/// The model of every fill: stream element p is draw number p mod 4 of the stream that starts at
/// group p / 4 of the standard layout (poisson: its own model).
template <class Tag>
QORCU_HD typename Tag::T stream_element(std::uint64_t seed, std::uint64_t p) {
    if constexpr (has_own_model<Tag>::value) return Tag::model_element(seed, p);
    const std::uint64_t m = p / 4;
    philox_stream s(seed, m % standard_subsequences, 4 * Tag::blocks * (m / standard_subsequences));
    typename Tag::T v = Tag::draw(s);
    for (std::uint64_t k = 0; k < p % 4; ++k) v = Tag::draw(s);
    return v;
}

template <class Tag>
struct stream_elements_from {
    std::uint64_t seed, offset;
    QORCU_HD typename Tag::T operator()(int i) const { return stream_element<Tag>(seed, offset + std::uint64_t(i)); }
};

template <class Tag>
std::vector<typename Tag::T> model(std::uint64_t seed, std::uint64_t offset, long long n) {
    std::vector<typename Tag::T> v(static_cast<std::size_t>(n));
    for (long long i = 0; i < n; ++i) v[std::size_t(i)] = stream_element<Tag>(seed, offset + std::uint64_t(i));
    return v;
}

/// A buffer of n elements whose bytes are all 0xA5, which no fill leaves unchanged in a test here.
template <class T>
std::vector<T> sentinels(long long n) {
    std::vector<T> v(std::size_t(n > 0 ? n : 0));
    std::memset(static_cast<void*>(v.data()), 0xA5, sizeof(T) * v.size());
    return v;
}

template <class T>
void expect_values(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int shown = 0;
    for (std::size_t i = 0; i < got.size() && shown < 5; ++i) {
        if (!qorcu_test::same_bytes(got[i], want[i])) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
            ++shown;
        }
    }
}

// The fills below write n elements between two guards of sentinels, which must stay as they were:
// a write past the end, or before the start (where a partial group heads the buffer), fails the
// test rather than corrupting memory by chance.
constexpr long long guard = 8;

/// The n elements between the guards of `buf`, after checking the guards.
template <class T>
std::vector<T> inside_guards(const std::vector<T>& buf, long long n) {
    const std::vector<T> sentinel(std::size_t(guard), sentinels<T>(1)[0]);
    const auto at = [&buf](long long i) { return buf.begin() + std::ptrdiff_t(i); };
    EXPECT_TRUE(std::equal(sentinel.begin(), sentinel.end(), at(0), [](T a, T b) {
        return qorcu_test::same_bytes(a, b);
    })) << "written before the buffer";
    EXPECT_TRUE(std::equal(sentinel.begin(), sentinel.end(), at(guard + n), [](T a, T b) {
        return qorcu_test::same_bytes(a, b);
    })) << "written past the end";
    return std::vector<T>(at(guard), at(guard + n));
}

template <class T, class Fill>
std::vector<T> on_host(long long n, Fill fill) {
    std::vector<T> buf = sentinels<T>(n + 2 * guard);
    EXPECT_EQ(fill(buf.data() + guard, n), 1);
    return inside_guards(buf, n);
}

template <class T, class Fill>
std::vector<T> on_device(long long n, Fill fill) {
    qorcu_test::device_buffer<T> buf(sentinels<T>(n + 2 * guard));
    EXPECT_EQ(fill(buf.get() + guard, n), 1);
    return inside_guards(buf.read(), n);
}

template <class Tag>
class PhiloxFills : public qorcu_test::device_test {};

struct tag_names {
    template <class Tag>
    static std::string GetName(int) {
        return std::string(Tag::fills.name) + Tag::fills.range;
    }
};
using variate_tags =
    testing::Types<u32_tag, randf_tag, rand_tag, randnf_tag, randn_tag, randint_tag, randint_one_word_tag,
                   randint_two_word_tag, randint_wide_tag, randint64_tag, randint64_wide_tag, randint64_whole_tag,
                   exponentialf_tag, exponential_tag, lognormalf_tag, lognormal_tag, uniformf_tag, uniform_tag,
                   poisson_small_tag, poisson_large_tag>;

}  // namespace

TYPED_TEST_SUITE(PhiloxFills, variate_tags, tag_names);

TYPED_TEST(PhiloxFills, EqualTheStreamModelOnTheHostAndTheDevice) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    const fill_set<T>& f = Tag::fills;
    const struct {
        std::uint64_t seed, offset;
        long long n;
    } cases[] = {
        {1, 0, 1},
        {2, 3, 6},
        {7, 5, 1001},                                 // odd offsets split normal pairs at both ends
        {0xdeadbeefcafef00dULL, 262144 * 3 - 7, 20},  // across a row of the layout
        {42, 5000000001ULL, 300},
        {11, 1 << 20, 70001},    // far out; long enough for several host workers
        {9, UINT64_MAX - 8, 9},  // the last elements of the stream
        {13, 2, 4099},
        {17, 8, 4099},  // 16-byte aligned groups: of doubles only, and of every type
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(Tag::fills.name) + " at " + std::to_string(c.offset) + ", N " + std::to_string(c.n);
        const std::vector<T> want = model<Tag>(c.seed, c.offset, c.n);
        expect_values(on_host<T>(c.n, [&](T* b, long long n) { return f.host(b, n, c.seed, c.offset); }), want,
                      "host " + what);
        expect_values(on_device<T>(c.n, [&](T* b, long long n) { return f.device(b, n, c.seed, c.offset); }), want,
                      "device " + what);
    }
}

TEST(PhiloxFillsFarOut, BlockIndicesAbove2To32GiveTheToolkitsWords) {
    // Words of curandGenerate (PHILOX4_32_10 host generator, seed and offset as here), measured
    // once: group 4 ((2^32 + 3) 65536 + 7) of the layout, block index 2^32 + 3 of subsequence 7.
    const std::uint64_t seed = 0x243F6A8885A308D3ULL, offset = 4 * ((((1ULL << 32) + 3) << 16) + 7) + 1;
    const std::vector<std::uint32_t> toolkit = {0x1e3d60b0u, 0xcccaa01fu, 0x81d662c7u, 0x9aae50c9u,
                                                0xd09e4aacu, 0xb722515cu, 0x3f60e5a1u, 0x2fc32e6du};
    const long long n = static_cast<long long>(toolkit.size());
    const auto fill = [&](auto f) { return [&, f](std::uint32_t* b, long long m) { return f(b, m, seed, offset); }; };
    expect_values(on_host<std::uint32_t>(n, fill(u32_fills.host)), toolkit, "host");
    expect_values(model<u32_tag>(seed, offset, n), toolkit, "stream");
    QORCU_NEEDS_DEVICE();
    expect_values(on_device<std::uint32_t>(n, fill(u32_fills.device)), toolkit, "device");
}

TYPED_TEST(PhiloxFills, TheStreamGivesTheSameInAKernel) {
    using Tag = TypeParam;
    const stream_elements_from<Tag> from{0x5EEDULL, 262144 - 3};
    const std::vector<typename Tag::T> device = qorcu_test::device_map<typename Tag::T>(from, 600);
    expect_values(device, model<Tag>(from.seed, from.offset, 600), Tag::fills.name);
}

TYPED_TEST(PhiloxFills, PiecesGiveTheBitsOfOneFill) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    const fill_set<T>& f = Tag::fills;
    const std::uint64_t seed = 31, offset = 262144 - 37;  // odd, and the pieces cross a row of the layout
    const long long pieces[] = {1, 2, 3, 1, 64, 1001, 17, 5, 2906};
    long long n = 0;
    for (const long long p : pieces) n += p;
    const std::vector<T> whole_host = on_host<T>(n, [&](T* b, long long m) { return f.host(b, m, seed, offset); });
    const std::vector<T> whole_device =
        on_device<T>(n, [&](T* b, long long m) { return f.device(b, m, seed, offset); });
    const auto in_pieces = [&](T* b, long long, auto fill) {
        long long at = 0;
        for (const long long p : pieces) {
            EXPECT_EQ(fill(b + at, p, seed, offset + std::uint64_t(at)), 1);
            at += p;
        }
        return 1;
    };
    expect_values(on_host<T>(n, [&](T* b, long long m) { return in_pieces(b, m, f.host); }), whole_host, "host pieces");
    expect_values(on_device<T>(n, [&](T* b, long long m) { return in_pieces(b, m, f.device); }), whole_device,
                  "device pieces");
}

TYPED_TEST(PhiloxFills, AnyGeometryOrWorkerCountGivesTheSameBits) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    const fill_set<T>& f = Tag::fills;
    const std::uint64_t seed = 5, offset = 3;
    const long long n = 100003;
    const struct { int blocks, threads; } geometries[] = {{1, 1}, {1, 32}, {3, 64}, {7, 1000}, {4096, 256}, {30000, 1}};
    // At offset 3 every group is stored element by element; at 2 (doubles) and 0 by 16-byte stores.
    for (const std::uint64_t at : {offset, std::uint64_t(2), std::uint64_t(0)}) {
        const std::vector<T> device = on_device<T>(n, [&](T* b, long long m) { return f.device(b, m, seed, at); });
        for (const auto& g : geometries)
            expect_values(
                on_device<T>(n, [&](T* b, long long m) { return f.device_on(b, m, seed, at, g.blocks, g.threads); }),
                device, std::to_string(g.blocks) + " x " + std::to_string(g.threads) + " at " + std::to_string(at));
    }
    const std::vector<T> host = on_host<T>(n, [&](T* b, long long m) { return f.host(b, m, seed, offset); });
    for (const int workers : {1, 2, 3, 7, 64})
        expect_values(on_host<T>(n, [&](T* b, long long m) { return f.host_on(b, m, seed, offset, workers); }), host,
                      std::to_string(workers) + " workers");
}

TYPED_TEST(PhiloxFills, NothingToFillReturnsOneSilently) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    const fill_set<T>& f = Tag::fills;
    std::vector<T> host = sentinels<T>(4);
    qorcu_test::device_buffer<T> device(sentinels<T>(4));
    const std::string out = qorcu_test::capture_stdout([&] {
        for (T* d : {device.get(), static_cast<T*>(nullptr)}) {
            EXPECT_EQ(f.device(d, 0, 1, UINT64_MAX), 1);
            EXPECT_EQ(f.device_on(d, 0, 1, 0, 0, 0), 1) << "no launch, so no geometry to refuse";
        }
        for (T* h : {host.data(), static_cast<T*>(nullptr)}) {
            EXPECT_EQ(f.host(h, 0, 1, UINT64_MAX), 1);
            EXPECT_EQ(f.host_on(h, 0, 1, 0, 0), 1) << "no work, so no worker count to refuse";
        }
    });
    EXPECT_EQ(out, "");
    expect_values(host, sentinels<T>(4), "host buffer");
    expect_values(device.read(), sentinels<T>(4), "device buffer");
}

TYPED_TEST(PhiloxFills, RefusalsPrintOneLineAndLeaveTheBufferAlone) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    const fill_set<T>& f = Tag::fills;
    const std::string d = std::string("dbuff_philox_") + Tag::fills.name,
                      h = std::string("hbuff_philox_") + Tag::fills.name;
    const std::string geometry_error = cudaGetErrorString(cudaErrorInvalidConfiguration);
    std::vector<T> host = sentinels<T>(16);
    qorcu_test::device_buffer<T> device(sentinels<T>(16));
    const struct {
        std::function<int()> call;
        std::string line;
    } cases[] = {
        {[&] { return f.device(device.get(), -1, 1, 0); }, d + ": N is negative (-1)"},
        {[&] { return f.host(host.data(), -7, 1, 0); }, h + ": N is negative (-7)"},
        {[&] { return f.device(nullptr, 4, 1, 0); }, d + ": the buffer is null"},
        {[&] { return f.host_on(nullptr, 4, 1, 0, 2); }, h + ": the buffer is null"},
        {[&] { return f.device(device.get(), 16, 1, UINT64_MAX - 14); },
         d + ": offset + N runs past the end of the stream (2^64)"},
        {[&] { return f.host(host.data(), 2, 1, UINT64_MAX); },
         h + ": offset + N runs past the end of the stream (2^64)"},
        {[&] { return f.device_on(device.get(), 16, 1, 0, 0, 64); }, d + ": cuda error " + geometry_error},
        {[&] { return f.device_on(device.get(), 16, 1, 0, 2, 2048); }, d + ": cuda error " + geometry_error},
        {[&] { return f.device_on(device.get(), 16, 1, 0, -1, 64); }, d + ": cuda error " + geometry_error},
        {[&] { return f.host_on(host.data(), 16, 1, 0, 0); }, h + ": nworkers must be at least 1 (got 0)"},
#if !defined(QORCU_BACKEND_CUDA)
        // Only the stand-in can tell host memory, or a range past a block, before a kernel runs:
        // it refuses them as a GPU faults on them.
        {[&] { return f.device(host.data(), 16, 1, 0); },
         d + ": cuda error " + cudaGetErrorString(cudaErrorIllegalAddress)},
        {[&] { return f.device(device.get(), 17, 1, 0); },
         d + ": cuda error " + cudaGetErrorString(cudaErrorIllegalAddress)},
        {[&] { return f.device(device.get(), LLONG_MAX, 1, 0); },
         d + ": cuda error " + cudaGetErrorString(cudaErrorIllegalAddress)},
#endif
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(qorcu_test::capture_stdout([&] { result = c.call(); }), c.line + "\n");
        EXPECT_EQ(result, -1) << c.line;
    }
    expect_values(host, sentinels<T>(16), "host buffer");
    expect_values(device.read(), sentinels<T>(16), "device buffer");
}

// ---- the elements of a fill ------------------------------------------------------------------

namespace {

template <class Tag>
class PhiloxFillElements : public qorcu_test::no_leak_test {};

// Fills that cross a row of the layout (262144 elements) and a group at each end, start at odd
// offsets (splitting normal pairs), lie far out or end the stream.
struct element_case {
    std::uint64_t seed, offset;
    long long n;
};
constexpr element_case element_cases[] = {
    {1, 0, 9},
    {7, 5, 1001},
    {0xdeadbeefcafef00dULL, 262144 * 3 - 7, 20},
    {42, 5000000001ULL, 300},
    {9, UINT64_MAX - 8, 9},
};

/// Element i of the tag's fill at a seed and offset, by the fill-element function, in a kernel.
template <class Tag>
struct fill_elements_from {
    std::uint64_t seed, offset;
    QORCU_HD typename Tag::T operator()(int i) const { return Tag::element(std::uint64_t(i), seed, offset); }
};

std::string case_name(const char* variate, const element_case& c) {
    return std::string(variate) + " at " + std::to_string(c.offset) + ", N " + std::to_string(c.n);
}

}  // namespace

TYPED_TEST_SUITE(PhiloxFillElements, variate_tags, tag_names);

TYPED_TEST(PhiloxFillElements, EqualTheHostFillsToTheBit) {
    using Tag = TypeParam;
    using T = typename Tag::T;
    for (const element_case& c : element_cases) {
        std::vector<T> elements(std::size_t(c.n));
        for (long long i = 0; i < c.n; ++i) elements[std::size_t(i)] = Tag::element(std::uint64_t(i), c.seed, c.offset);
        expect_values(on_host<T>(c.n, [&](T* b, long long n) { return Tag::fills.host(b, n, c.seed, c.offset); }),
                      elements, "host " + case_name(Tag::fills.name, c));
    }
}

// In a kernel the elements are the device fill's, normals included.
TYPED_TEST(PhiloxFillElements, EqualTheDeviceFillsToTheBitInAKernel) {
    QORCU_NEEDS_DEVICE();
    using Tag = TypeParam;
    using T = typename Tag::T;
    for (const element_case& c : element_cases) {
        const std::vector<T> elements = qorcu_test::device_map<T>(fill_elements_from<Tag>{c.seed, c.offset}, int(c.n));
        expect_values(on_device<T>(c.n, [&](T* b, long long n) { return Tag::fills.device(b, n, c.seed, c.offset); }),
                      elements, "device " + case_name(Tag::fills.name, c));
    }
}

namespace {

/// randint's element i of [low, high) at a seed and offset, in a kernel.
struct randint_elements_from {
    int low, high;
    std::uint64_t seed, offset;
    QORCU_HD int operator()(int i) const { return fill_element_randint(std::uint64_t(i), low, high, seed, offset); }
};

}  // namespace

// Ranges of every kind of width below 2^31, and one of the widest range's, whatever the fills draw
// for it: the element functions follow the fills.
TEST(PhiloxFillElements, RandintFollowsTheFillsForEveryRange) {
    const struct {
        int low, high;
    } ranges[] = {{0, 1},
                  {-3, 3},
                  {INT_MIN, INT_MIN + 2},
                  {INT_MAX - 1000, INT_MAX},
                  {-(1 << 30), 1 << 30},
                  {-1, INT_MAX - 1},
                  {INT_MIN, INT_MAX}};
    const std::uint64_t seed = 77, offset = 262144 - 5;
    const long long n = 40;
    const bool device = qorcu_test::no_device_reason().empty();
    for (const auto& r : ranges) {
        const std::string what = "[" + std::to_string(r.low) + ", " + std::to_string(r.high) + ")";
        const randint_elements_from from{r.low, r.high, seed, offset};
        const std::vector<int> elements = qorcu_test::host_map<int>(from, int(n));
        for (const int e : elements) EXPECT_TRUE(e >= r.low && e < r.high) << what << ": " << e;
        expect_values(
            on_host<int>(
                n, [&](int* b, long long m) { return rr::hbuff_philox_randint(b, m, r.low, r.high, seed, offset); }),
            elements, "host " + what);
        if (!device) continue;  // the host half runs without a GPU
        expect_values(
            on_device<int>(
                n, [&](int* b, long long m) { return rr::dbuff_philox_randint(b, m, r.low, r.high, seed, offset); }),
            qorcu_test::device_map<int>(from, int(n)), "device " + what);
    }
}

TEST(PhiloxRandint, RefusesAnEmptyRange) {
    QORCU_NEEDS_DEVICE();
    std::vector<int> host = sentinels<int>(8);
    qorcu_test::device_buffer<int> device(sentinels<int>(8));
    const struct {
        std::function<int()> call;
        const char* line;
    } cases[] = {
        {[&] { return rr::dbuff_philox_randint(device.get(), 8, 3, 3, 1); },
         "dbuff_philox_randint: high must be above low (low 3, high 3)\n"},
        {[&] { return rr::dbuff_philox_randint(device.get(), 8, 5, -5, 1, 0, 4, 32); },
         "dbuff_philox_randint: high must be above low (low 5, high -5)\n"},
        {[&] { return rr::hbuff_philox_randint(host.data(), 8, 0, INT_MIN, 1); },
         "hbuff_philox_randint: high must be above low (low 0, high -2147483648)\n"},
        {[&] { return rr::hbuff_philox_randint(host.data(), 0, 2, 1, 1, 0, 3); },
         "hbuff_philox_randint: high must be above low (low 2, high 1)\n"},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(qorcu_test::capture_stdout([&] { result = c.call(); }), c.line);
        EXPECT_EQ(result, -1) << c.line;
    }
    expect_values(host, sentinels<int>(8), "host buffer");
    expect_values(device.read(), sentinels<int>(8), "device buffer");
}

TEST(PhiloxRandint64, RefusesAnEmptyRangeAndTakesASingleValue) {
    QORCU_NEEDS_DEVICE();
    std::vector<std::int64_t> host = sentinels<std::int64_t>(8);
    qorcu_test::device_buffer<std::int64_t> device(sentinels<std::int64_t>(8));
    const struct {
        std::function<int()> call;
        const char* line;
    } cases[] = {
        {[&] { return rr::dbuff_philox_randint64(device.get(), 8, 3, 2, 1); },
         "dbuff_philox_randint64: high must not be below low (low 3, high 2)\n"},
        {[&] { return rr::hbuff_philox_randint64(host.data(), 8, INT64_MAX, INT64_MIN, 1, 0, 2); },
         "hbuff_philox_randint64: high must not be below low (low 9223372036854775807, high -9223372036854775808)\n"},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(qorcu_test::capture_stdout([&] { result = c.call(); }), c.line);
        EXPECT_EQ(result, -1) << c.line;
    }
    expect_values(host, sentinels<std::int64_t>(8), "host buffer");
    expect_values(device.read(), sentinels<std::int64_t>(8), "device buffer");
    EXPECT_EQ(rr::hbuff_philox_randint64(host.data(), 8, -4, -4, 1), 1);
    expect_values(host, std::vector<std::int64_t>(8, -4), "a range of one value");
}

TEST(PhiloxRandint, ABirthdayCountOverAWideRangeSeesAUniformDistribution) {
    // n draws over w values: the duplicates n - D, D the distinct values, have the expectation
    // n - w (1 - a) and the variance w^2 a^2 ((1 - 1/(w - 1)^2)^n - 1) + w (a - b), where
    // a = (1 - 1/w)^n and b = (1 - 2/w)^n, written so that nothing cancels. The one-word map
    // would give about 832,800 duplicates here, 100 standard deviations above.
    const long long n = 1LL << 26;
    const double w = double(wide_high) - double(wide_low);
    const double a = std::exp(double(n) * std::log1p(-1 / w)), b = std::exp(double(n) * std::log1p(-2 / w));
    const double expected = double(n) + w * std::expm1(double(n) * std::log1p(-1 / w));
    const double variance = w * w * a * a * std::expm1(double(n) * std::log1p(-1 / ((w - 1) * (w - 1)))) + w * (a - b);
    // The draws, filled in pieces, go to buckets of 2^23 values, and each bucket is counted on a
    // bitset of its own that stays in the cache.
    constexpr int bucket_bits = 23;
    std::vector<std::vector<std::uint32_t>> buckets((std::uint64_t(w) >> bucket_bits) + 1);
    std::vector<int> piece(std::size_t(1) << 20);
    for (long long at = 0; at < n; at += static_cast<long long>(piece.size())) {
        ASSERT_EQ(rr::hbuff_philox_randint(piece.data(), static_cast<long long>(piece.size()), wide_low, wide_high,
                                           2027, std::uint64_t(at)),
                  1);
        for (const int v : piece) {
            const std::uint32_t u = std::uint32_t(v) - std::uint32_t(wide_low);
            buckets[u >> bucket_bits].push_back(u);
        }
    }
    std::vector<std::uint64_t> seen(std::size_t(1) << (bucket_bits - 6));
    long long duplicates = 0;
    for (const std::vector<std::uint32_t>& bucket : buckets) {
        std::fill(seen.begin(), seen.end(), 0);
        for (const std::uint32_t u : bucket) {
            std::uint64_t& word = seen[(u & ((1u << bucket_bits) - 1)) >> 6];
            const std::uint64_t bit = 1ULL << (u & 63);
            duplicates += (word & bit) != 0;
            word |= bit;
        }
    }
    EXPECT_NEAR(double(duplicates), expected, 5 * std::sqrt(variance))
        << "expected " << expected << " +- " << std::sqrt(variance);
}

TEST(PhiloxHostFill, WorkersThatCannotStartLeaveTheirPiecesToTheOthers) {
    const long long n = 5 * 65536 + 7;  // six pieces
    const std::vector<float> want = model<randf_tag>(9, 5, n);
    for (const int failed : {1, 3}) {  // the first worker's thread handle, or the third's
        std::vector<float> buf = sentinels<float>(n);
        int result = 0;
        qorcu_test::fail_nothrow_object_allocation(failed);
        const std::string out =
            qorcu_test::capture_stdout([&] { result = rr::hbuff_philox_randf(buf.data(), n, 9, 5, 3); });
        qorcu_test::fail_nothrow_object_allocation(0);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "");
        expect_values(buf, want, "handle " + std::to_string(failed) + " failed");
    }
}

TEST(PhiloxHostFill, TheCallingThreadTakesOverWhenNoWorkerCanStart) {
    const long long n = 5 * 65536 + 7;  // six pieces
    const std::vector<float> want = model<randf_tag>(9, 5, n);
    for (const int failing : {2, 3}) {  // of the three workers' tasks, from the first on
        int result = 0;
        std::string out;
        const std::vector<float> got = on_host<float>(n, [&](float* b, long long m) {
            qorcu_test::fail_nothrow_object_allocation(1, failing);
            out = qorcu_test::capture_stdout([&] { result = rr::hbuff_philox_randf(b, m, 9, 5, 3); });
            qorcu_test::fail_nothrow_object_allocation(0);
            return result;
        });
        EXPECT_EQ(out, "");
        expect_values(got, want, std::to_string(failing) + " tasks failed");
    }
}

#if !defined(QORCU_BACKEND_CUDA)
TEST(PhiloxFillsWithoutADevice, ReportTheRuntimesError) {
    qorcu_test::device_buffer<float> device(sentinels<float>(16));
    hostgpu::set_device_absent(true);
    int result = 0;
    const std::string out = qorcu_test::capture_stdout([&] { result = rr::dbuff_philox_randf(device.get(), 16, 1); });
    hostgpu::set_device_absent(false);
    cudaGetLastError();  // the failed calls' error outlasts the absence; the tests that follow expect none
    EXPECT_EQ(out, std::string("dbuff_philox_randf: cuda error ") + cudaGetErrorString(cudaErrorNoDevice) + "\n");
    EXPECT_EQ(result, -1);
    expect_values(device.read(), sentinels<float>(16), "device buffer");
}
#endif

// ---- the oracle --------------------------------------------------------------------------------

namespace {

template <class Tag>
class PhiloxOracle : public testing::Test {};
using oracle_tags = testing::Types<u32_tag, randf_tag, rand_tag, randnf_tag, randn_tag>;

#if defined(QORCU_HAVE_CURAND_ORACLE)
/// The normals, which the toolkit's generator gives within their rounding.
template <class Tag>
constexpr bool is_normal = std::is_same<Tag, randnf_tag>::value || std::is_same<Tag, randn_tag>::value;

// The toolkit's generator of each variate.
constexpr auto toolkit_generator(u32_tag) { return qorcu_oracle::philox_u32; }
constexpr auto toolkit_generator(randf_tag) { return qorcu_oracle::philox_uniform; }
constexpr auto toolkit_generator(rand_tag) { return qorcu_oracle::philox_uniform_double; }
constexpr auto toolkit_generator(randnf_tag) { return qorcu_oracle::philox_normal; }
constexpr auto toolkit_generator(randn_tag) { return qorcu_oracle::philox_normal_double; }

// The toolkit's offset for stream element `offset`, or none. Its double generators (uniform and
// normal, two words a double) take their offset in words and start each of the 65536
// subsequences at the block that word lies in: at 2o for o a multiple of 262144 that is block
// 2o / 262144 of every subsequence, where double element o lies; below 4 it is block 0, as here.
// At other offsets their subsequences start out of step, and their output depends on the offset
// itself, not only on the position in the stream.
template <class Tag>
bool toolkit_offset(std::uint64_t offset, std::uint64_t* theirs) {
    if (Tag::blocks == 1 || offset < 4) {
        *theirs = offset;
        return true;
    }
    *theirs = 2 * offset;
    return offset % (4 * standard_subsequences) == 0;
}

/// True when a and b are neighbours: one unit in the last place apart.
template <class T>
bool one_ulp_apart(T a, T b) {
    return std::nextafter(a, b) == b;
}

/// The normals that differ from the toolkit's: how many, how many by one ulp, and the largest
/// difference in units of epsilon (1 + |value|).
struct toolkit_distance {
    long long differ = 0, by_one_ulp = 0, compared = 0;
    double largest = 0;
};

// The float normals differ from the toolkit's where its math library's logf or sincosf is not
// correctly rounded: a few percent at most. Its double normals take sin and cos of the rounded
// product nearest_pi * v, not of pi v, and so differ on about half of them. Each is within
// 64 epsilon of 1 + |value| (the rounding of the log, the angle, the sine and cosine carried
// through s); the words and uniforms equal it to the bit.
template <class Tag>
void expect_toolkit_values(const std::vector<typename Tag::T>& got, const std::vector<typename Tag::T>& want,
                           const std::string& what, toolkit_distance* distance) {
    using T = typename Tag::T;
    if (!is_normal<Tag>) return expect_values(got, want, what);
    ASSERT_EQ(got.size(), want.size()) << what;
    long long differ = 0, far = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (qorcu_test::same_bytes(got[i], want[i])) continue;
        ++differ;
        distance->by_one_ulp += one_ulp_apart(got[i], want[i]);
        const double scale = double(std::numeric_limits<T>::epsilon()) * (1 + std::fabs(double(want[i])));
        const double apart = std::fabs(double(got[i]) - double(want[i])) / scale;
        distance->largest = std::max(distance->largest, apart);
        if (!(apart <= 64) && ++far <= 5)
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", the toolkit's " << want[i];
    }
    if (sizeof(T) == 4) {
        EXPECT_LE(differ, static_cast<long long>(got.size()) / 20) << what << ": too many normals differ";
    }
    distance->differ += differ;
    distance->compared += static_cast<long long>(got.size());
}
#endif

}  // namespace

TYPED_TEST_SUITE(PhiloxOracle, oracle_tags, tag_names);

TYPED_TEST(PhiloxOracle, FillsMatchTheToolkitsHostGenerator) {
#if !defined(QORCU_HAVE_CURAND_ORACLE)
    GTEST_SKIP() << "the CUDA toolkit's random library (curand) was not found when this was built: no oracle";
#else
    using Tag = TypeParam;
    using T = typename Tag::T;
    // Sizes around the layout's steps (a block of 4 elements, a row of 262144), several seeds,
    // offsets odd and even, small and large.
    const struct {
        std::uint64_t seed, offset;
        long long n;
    } cases[] = {
        {0, 0, 1000003},
        {1234, 0, 262145},
        {0xdeadbeefcafef00dULL, 0, 5},
        {1234, 1, 262144},
        {99, 2, 3},
        {5, 3, 524289},
        {0, 4, 262143},
        {77, 262143, 4},
        {0xdeadbeefcafef00dULL, 1000001, 100003},
        {3, 5000000000ULL, 262145},
        {3, 5000000001ULL, 1001},
        {8, 262144, 262149},
        {8, 262144ULL * 19074, 300007},  // whole rows: 262144, and about 5e9
    };
    toolkit_distance distance;
    for (const auto& c : cases) {
        std::uint64_t theirs = 0;
        if (!toolkit_offset<Tag>(c.offset, &theirs)) continue;
        const std::string what = std::string(Tag::fills.name) + ", seed " + std::to_string(c.seed) + ", offset " +
                                 std::to_string(c.offset) + ", N " + std::to_string(c.n);
        std::vector<T> want(std::size_t(c.n));
        if (!toolkit_generator(Tag{})(want.data(), want.size(), c.seed, theirs))
            GTEST_SKIP() << "the toolkit's host generator failed here: no oracle";
        std::vector<T> got = sentinels<T>(c.n);
        ASSERT_EQ(Tag::fills.host(got.data(), c.n, c.seed, c.offset), 1) << what;
        expect_toolkit_values<Tag>(got, want, what, &distance);
    }
    // The figure docs/random.md gives.
    if (is_normal<Tag>)
        std::printf(
            "%s: %lld of %lld normals differ from the toolkit's (%.3f%%), %lld of them by one ulp; at most "
            "%.3g epsilon (1 + |value|)\n",
            Tag::fills.name, distance.differ, distance.compared,
            100.0 * double(distance.differ) / double(distance.compared), distance.by_one_ulp, distance.largest);
#endif
}

namespace {

// The bytes of a host fill of n elements at `offset` on SIMD path p, 3 workers.
template <class T, class Fill>
std::vector<T> fill_on(ridizur::util::simd_path p, long long n, Fill fill) {
    const ridizur::util::simd_path before = ridizur::util::simd_current();
    EXPECT_EQ(ridizur::util::simd_use(p), ridizur::qorcu_success);
    std::vector<T> v(static_cast<std::size_t>(n));
    EXPECT_EQ(fill(v.data(), n), ridizur::qorcu_success);
    ridizur::util::simd_use(before);
    return v;
}

template <class T, class Fill>
void expect_every_path_fills_as_sse2(const char* what, Fill fill, std::string& missing) {
    using ridizur::util::simd_path;
    // Batches of 16 groups from a multiple of 16, with groups one by one around them.
    const long long n = 4 * 16 * 70 + 13;
    const std::vector<T> want = fill_on<T>(simd_path::sse2, n, fill);
    for (const simd_path p : {simd_path::avx2, simd_path::avx512}) {
        if (!ridizur::util::simd_supported(p)) {
            if (missing.find(ridizur::util::simd_path_name(p)) == std::string::npos)
                missing += std::string(missing.empty() ? "" : ", ") + ridizur::util::simd_path_name(p);
            continue;
        }
        const std::vector<T> got = fill_on<T>(p, n, fill);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(T) * want.size()), 0)
            << what << " on " << ridizur::util::simd_path_name(p);
    }
}

}  // namespace

TEST(PhiloxHostBatch, EveryPathFillsTheSse2PathsBits) {
    using namespace ridizur::random;
    const std::uint64_t seed = 0x0123456789abcdefULL, offset = 16 * 4 * 65536 - 29;  // across a block's end
    std::string missing;
    expect_every_path_fills_as_sse2<std::uint32_t>(
        "u32", [&](std::uint32_t* b, long long n) { return hbuff_philox_u32(b, n, seed, offset, 3); }, missing);
    expect_every_path_fills_as_sse2<float>(
        "randf", [&](float* b, long long n) { return hbuff_philox_randf(b, n, seed, offset, 3); }, missing);
    expect_every_path_fills_as_sse2<double>(
        "rand", [&](double* b, long long n) { return hbuff_philox_rand(b, n, seed, offset, 3); }, missing);
    expect_every_path_fills_as_sse2<float>(
        "randnf", [&](float* b, long long n) { return hbuff_philox_randnf(b, n, seed, offset, 3); }, missing);
    expect_every_path_fills_as_sse2<double>(
        "randn", [&](double* b, long long n) { return hbuff_philox_randn(b, n, seed, offset, 3); }, missing);
    expect_every_path_fills_as_sse2<int>(
        "randint", [&](int* b, long long n) { return hbuff_philox_randint(b, n, -5, 1000, seed, offset, 3); }, missing);
    if (!missing.empty()) GTEST_SKIP() << "checked the paths this CPU runs; it cannot run " << missing;
}
