// Generators and variates: published values on the host and in a kernel, an independent model of
// each generator over many states, the jump as a GF(2) matrix power, the edges of the variates,
// and the same functions run in a kernel against the host.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_random_test_support.hpp"
#include "qorcu_test_support.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace ridizur::random;
using namespace ridizur::random::xoroshiro;
using qorcu_test::bits;
using qorcu_test::same_state;
using ridizur::crmath::cr_cos;
using ridizur::crmath::cr_log;
using ridizur::crmath::cr_logf;
using ridizur::random::detail::prepare_randint;
using ridizur::random::detail::randint_in;
using std::uint32_t;
using std::uint64_t;

namespace {

// The globals as the program started, read during start-up before any test can change them.
const xs64ss_state randstate_at_start = global_randstate;
const xs64ss_state xs64ss_global_at_start = xs64ss_globalstate;
const xs128pp_state xs128pp_global_at_start = xs128pp_globalstate;

// ---------------------------------------------------------------------------------------------
// A second, deliberately different rendering of the generators: rotations bit by bit, wrapping
// products and sums through wider integers and truncation, shifts as multiplications.
namespace model {

using u128 = unsigned __int128;

template <class U>
U rotl(U x, int k, int width) {
    U r = 0;
    for (int i = 0; i < width; ++i)
        if ((x >> i) & 1u) r |= U(1) << ((i + k) % width);
    return r;
}
uint32_t mul32(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * b) % (uint64_t(1) << 32)); }
uint32_t add32(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) + b) % (uint64_t(1) << 32)); }
uint64_t mul64(uint64_t a, uint64_t b) { return uint64_t((u128(a) * b) % (u128(1) << 64)); }
uint64_t add64(uint64_t a, uint64_t b) { return uint64_t((u128(a) + b) % (u128(1) << 64)); }

uint32_t splitmix32(uint32_t& x) {
    x = add32(x, 0x9E3779B9u);
    uint32_t z = x;
    z = mul32(z ^ (z >> 16), 0x21F0AAADu);
    z = mul32(z ^ (z >> 15), 0x735A2D97u);
    return z ^ (z >> 15);
}
uint64_t splitmix64(uint64_t& x) {
    x = add64(x, 0x9E3779B97F4A7C15u);
    uint64_t z = x;
    z = mul64(z ^ (z >> 30), 0xBF58476D1CE4E5B9u);
    z = mul64(z ^ (z >> 27), 0x94D049BB133111EBu);
    return z ^ (z >> 31);
}
uint32_t xs64ss(uint32_t& s0, uint32_t& s1) {
    const uint32_t out = mul32(rotl<uint32_t>(mul32(s0, 0x9E3779BBu), 5, 32), 5u);
    const uint32_t t = s0 ^ s1;
    s0 = rotl<uint32_t>(s0, 26, 32) ^ t ^ mul32(t, 1u << 9);
    s1 = rotl<uint32_t>(t, 13, 32);
    return out;
}
uint64_t xs128(uint64_t& s0, uint64_t& s1) {
    const uint64_t out = add64(s0, s1);
    const uint64_t t = s0 ^ s1;
    s0 = rotl<uint64_t>(s0, 24, 64) ^ t ^ mul64(t, uint64_t(1) << 16);
    s1 = rotl<uint64_t>(t, 37, 64);
    return out;
}

}  // namespace model

// Random states, the zero state, every state with one bit set and the all-ones state.
std::vector<xs64ss_state> xs64ss_test_states() {
    std::vector<xs64ss_state> states = {xs64ss_state(), xs64ss_state(~0u, ~0u)};
    for (int b = 0; b < 32; ++b) {
        states.push_back(xs64ss_state(1u << b, 0u));
        states.push_back(xs64ss_state(0u, 1u << b));
    }
    std::mt19937 pick(2024);
    for (int i = 0; i < 300; ++i) states.push_back(xs64ss_state(pick(), pick()));
    return states;
}
std::vector<xs128pp_state> xs128pp_test_states() {
    std::vector<xs128pp_state> states = {xs128pp_state(), xs128pp_state(~uint64_t(0), ~uint64_t(0))};
    for (int b = 0; b < 64; ++b) {
        states.push_back(xs128pp_state(uint64_t(1) << b, 0u));
        states.push_back(xs128pp_state(0u, uint64_t(1) << b));
    }
    std::mt19937_64 pick(2024);
    for (int i = 0; i < 300; ++i) states.push_back(xs128pp_state(pick(), pick()));
    return states;
}

// A state whose next output is u, found by inverting the output function; its s[1] is s1.
uint32_t inverse_mod_2_32(uint32_t a) {  // a odd; Newton's iteration doubles the correct bits
    uint32_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}
xs64ss_state state_with_output(uint32_t u, uint32_t s1 = 0x12345678u) {
    const uint32_t rotated = u * inverse_mod_2_32(5u);
    const uint32_t s0 = model::rotl<uint32_t>(rotated, 27, 32) * inverse_mod_2_32(0x9E3779BBu);
    return xs64ss_state(s0, s1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Generators

namespace {

// Row i of the generators' published values, each row computed from its seed alone.
struct published_value {
    QORCU_HD uint64_t operator()(int i) const {
        xs64ss_state seeded(0u);
        const xs128pp_state seeded128(uint64_t(0));
        uint64_t counter = 0;
        switch (i) {
        case 0: return seeded.s[0];
        case 1: return seeded.s[1];
        case 2: return xs64ss_next(&seeded);
        case 3:
        case 4:
        case 5:
            for (int k = 3; k < i; ++k) splitmix64_nextint(&counter);
            return splitmix64_nextint(&counter);
        case 6: return seeded128.s[0];
        default: return seeded128.s[1];
        }
    }
};
const uint64_t published_values[] = {
    // xs64ss_state(0): s[0] and s[1] (SplitMix32 outputs 2 and 3 from counter 0), its first output
    0xD9C0799Cu,
    0xAF362E10u,
    0xFEBA98C6u,
    // splitmix64_nextint from counter 0: outputs 1, 2 and 3
    0xE220A8397B1DCDAFu,
    0x6E789E6AA1B965F4u,
    0x06C45D188009454Fu,
    // xs128pp_state(0): s[0] and s[1] (SplitMix64 outputs 2 and 3)
    0x6E789E6AA1B965F4u,
    0x06C45D188009454Fu,
};

}  // namespace

TEST(Generators, PublishedValues) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(published_value{}, published_values);

    // The seeding constructor runs at compile time, which is what lets global_randstate be
    // constant-initialised.
    constexpr xs64ss_state compile_time(0u);
    static_assert(compile_time.s[0] == 0xD9C0799Cu && compile_time.s[1] == 0xAF362E10u, "seed 0");
}

TEST(Generators, GlobalsStartAsDocumentedAndSeedReplacesThem) {
    EXPECT_TRUE(same_state(randstate_at_start, xs64ss_state(0xD9C0799Cu, 0xAF362E10u)));
    EXPECT_TRUE(same_state(xs64ss_global_at_start, xs64ss_state()));
    EXPECT_TRUE(same_state(xs128pp_global_at_start, xs128pp_state()));

    const xs64ss_state saved64 = xs64ss_globalstate;
    const xs128pp_state saved128 = xs128pp_globalstate;
    xs64ss_seed(77u);
    xs128pp_seed(77u);
    EXPECT_TRUE(same_state(xs64ss_globalstate, xs64ss_state(77u)));
    EXPECT_TRUE(same_state(xs128pp_globalstate, xs128pp_state(uint64_t(77))));
    xs64ss_globalstate = saved64;
    xs128pp_globalstate = saved128;
}

TEST(Generators, ConstructorsAndLayout) {
    // Two-word constructors store their words unseeded; s[0] sits at the lower address.
    const xs64ss_state pair(0x11111111u, 0x22222222u);
    EXPECT_EQ(pair.s[0], 0x11111111u);
    EXPECT_EQ(pair.s[1], 0x22222222u);
    uint32_t raw[2];
    std::memcpy(raw, &pair, sizeof raw);
    EXPECT_EQ(raw[0], 0x11111111u);
    const xs128pp_state pair128(5u, 6u);
    EXPECT_EQ(pair128.s[0], 5u);
    EXPECT_EQ(pair128.s[1], 6u);
    EXPECT_TRUE(same_state(xs64ss_state(), xs64ss_state(0u, 0u)));
    EXPECT_TRUE(same_state(xs128pp_state(), xs128pp_state(uint64_t(0), uint64_t(0))));

    // Seeding skips one SplitMix output and is never all-zero.
    for (uint32_t seed : {0u, 1u, 0x61C88647u, ~0u}) {
        uint32_t c32 = seed;
        model::splitmix32(c32);
        const uint32_t a = model::splitmix32(c32);
        const uint32_t b = model::splitmix32(c32);
        EXPECT_TRUE(same_state(xs64ss_state(seed), xs64ss_state(a, b))) << seed;
        uint64_t c64 = seed;
        model::splitmix64(c64);
        const uint64_t a64 = model::splitmix64(c64);
        const uint64_t b64 = model::splitmix64(c64);
        EXPECT_TRUE(same_state(xs128pp_state(uint64_t(seed)), xs128pp_state(a64, b64))) << seed;
    }
}

TEST(Generators, AgreeWithTheModelOverManyStates) {
    for (const xs64ss_state& start : xs64ss_test_states()) {
        xs64ss_state st = start;
        uint32_t s0 = start.s[0], s1 = start.s[1];
        for (int step = 0; step < 12; ++step) {
            ASSERT_EQ(xs64ss_next(&st), model::xs64ss(s0, s1)) << start.s[0] << " " << start.s[1] << " step " << step;
            ASSERT_TRUE(same_state(st, xs64ss_state(s0, s1)));
        }
    }
    for (const xs128pp_state& start : xs128pp_test_states()) {
        xs128pp_state st = start;
        uint64_t s0 = start.s[0], s1 = start.s[1];
        for (int step = 0; step < 12; ++step) {
            const uint64_t sum = model::add64(st.s[0], st.s[1]);
            const uint64_t out = xs128pp_next(&st);
            ASSERT_EQ(out, sum) << "the output is the plain sum of the state before the step";
            ASSERT_EQ(out, model::xs128(s0, s1)) << start.s[0] << " " << start.s[1] << " step " << step;
            ASSERT_TRUE(same_state(st, xs128pp_state(s0, s1)));
        }
    }
    // The SplitMix counters, from starts that wrap within a few steps.
    std::mt19937_64 pick(7);
    std::vector<uint64_t> starts = {0u, ~uint64_t(0), ~uint64_t(0) - 0x9E3779B97F4A7C15u};
    for (int i = 0; i < 200; ++i) starts.push_back(pick());
    for (uint64_t start : starts) {
        uint32_t c32 = uint32_t(start), m32 = uint32_t(start);
        uint64_t c64 = start, m64 = start, skipped = start;
        for (int step = 0; step < 8; ++step) {
            ASSERT_EQ(splitmix32_next(&c32), model::splitmix32(m32));
            ASSERT_EQ(c32, m32);
            ASSERT_EQ(splitmix64_nextint(&c64), model::splitmix64(m64));
            ASSERT_EQ(c64, m64);
            splitmix64_next(&skipped);
            ASSERT_EQ(skipped, c64) << "splitmix64_next moves the counter as splitmix64_nextint does";
        }
    }
}

TEST(Generators, RotationIsDefinedForEveryShiftIncludingZero) {
    for (uint64_t x : {uint64_t(1), uint64_t(0x8000000000000001u), uint64_t(0x0123456789ABCDEFu)})
        for (int k = 0; k < 64; ++k) EXPECT_EQ(xs128pp_rotl(x, k), model::rotl<uint64_t>(x, k, 64)) << k;
    EXPECT_EQ(xs128pp_rotl(0xDEADBEEFu, 0), 0xDEADBEEFu);
    // Outside 0..63 the count is taken modulo 64, without undefined shifts.
    EXPECT_EQ(xs128pp_rotl(0xDEADBEEFu, 64), 0xDEADBEEFu);
    EXPECT_EQ(xs128pp_rotl(0xDEADBEEFu, INT_MIN), 0xDEADBEEFu);
    EXPECT_EQ(xs128pp_rotl(1u, -1), uint64_t(1) << 63);
}

TEST(Generators, ZeroStateStaysZero) {
    xs64ss_state z64;
    xs128pp_state z128;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(xs64ss_next(&z64), 0u);
        EXPECT_EQ(xs128pp_next(&z128), 0u);
    }
    xs128pp_jump(&z128);
    EXPECT_TRUE(same_state(z64, xs64ss_state()));
    EXPECT_TRUE(same_state(z128, xs128pp_state()));
}

// ---------------------------------------------------------------------------------------------
// The jump. One step of the 128-bit generator is linear over GF(2), so 2^64 steps are the 64th
// repeated square of its 128x128 transition matrix; any wrong table word, bit order or step count
// gives a different matrix.

namespace {

using bits128 = model::u128;
bits128 to_bits(uint64_t s0, uint64_t s1) { return bits128(s0) | (bits128(s1) << 64); }

struct gf2_matrix {
    bits128 column[128];  // column j: the image of the state with only bit j set
};
bits128 apply(const gf2_matrix& m, bits128 v) {
    bits128 r = 0;
    for (int j = 0; j < 128; ++j)
        if ((v >> j) & 1u) r ^= m.column[j];
    return r;
}
gf2_matrix multiply(const gf2_matrix& a, const gf2_matrix& b) {
    gf2_matrix c;
    for (int j = 0; j < 128; ++j) c.column[j] = apply(a, b.column[j]);
    return c;
}
gf2_matrix one_step_matrix() {
    gf2_matrix m;
    for (int j = 0; j < 128; ++j) {
        const bits128 e = bits128(1) << j;
        uint64_t s0 = uint64_t(e), s1 = uint64_t(e >> 64);
        model::xs128(s0, s1);
        m.column[j] = to_bits(s0, s1);
    }
    return m;
}
gf2_matrix power_of_two_steps(int log2_steps) {
    gf2_matrix m = one_step_matrix();
    for (int i = 0; i < log2_steps; ++i) m = multiply(m, m);
    return m;
}

}  // namespace

TEST(Jump, EqualsTwoToThe64StepsAsAMatrixPower) {
    // The squaring itself, checked where stepping is feasible: 2^10 steps.
    const gf2_matrix small = power_of_two_steps(10);
    const gf2_matrix jump = power_of_two_steps(64);
    const std::vector<xs128pp_state> states = xs128pp_test_states();
    for (std::size_t i = 0; i < states.size(); ++i) {
        const xs128pp_state& start = states[i];
        if (i % 8 == 0) {  // a sample of the states, since the model steps slowly
            uint64_t s0 = start.s[0], s1 = start.s[1];
            for (int step = 0; step < 1024; ++step) model::xs128(s0, s1);
            ASSERT_EQ(to_bits(s0, s1), apply(small, to_bits(start.s[0], start.s[1])));
        }
        xs128pp_state st = start;
        xs128pp_jump(&st);
        ASSERT_EQ(to_bits(st.s[0], st.s[1]), apply(jump, to_bits(start.s[0], start.s[1])))
            << start.s[0] << " " << start.s[1];
    }
}

TEST(Jump, CommutesWithTheStep) {
    for (const xs128pp_state& start : xs128pp_test_states()) {
        xs128pp_state step_then_jump = start, jump_then_step = start;
        xs128pp_next(&step_then_jump);
        xs128pp_jump(&step_then_jump);
        xs128pp_jump(&jump_then_step);
        xs128pp_next(&jump_then_step);
        ASSERT_TRUE(same_state(step_then_jump, jump_then_step)) << start.s[0] << " " << start.s[1];
    }
}

// ---------------------------------------------------------------------------------------------
// Variates

TEST(Variates, StateWithOutputHelperInvertsTheOutputFunction) {
    for (uint32_t u : {0u, 1u, 0xFFFFFF80u, 0xFFFFFFFFu, 0x8000FFFEu}) {
        xs64ss_state st = state_with_output(u);
        EXPECT_EQ(xs64ss_next(&st), u);
    }
}

TEST(Variates, UniformEdges) {
    const auto randf_of = [](uint32_t u) {
        xs64ss_state st = state_with_output(u);
        return randf(&st);
    };
    const auto rand_of = [](uint32_t u) {
        xs64ss_state st = state_with_output(u);
        return rand(&st);
    };
    EXPECT_EQ(bits(randf_of(0u)), bits(0.0f));
    EXPECT_EQ(bits(rand_of(0u)), bits(0.0));
    for (uint32_t u = 0xFFFFFF80u; u != 0; ++u) EXPECT_EQ(randf_of(u), 1.0f) << u;
    EXPECT_EQ(randf_of(0xFFFFFF7Fu), 1.0f - 0x1p-24f) << "the largest value below 1";
    EXPECT_EQ(rand_of(0xFFFFFFFFu), 1.0 - 0x1p-32);
    EXPECT_EQ(rand_of(0x80000000u), 0.5);
}

TEST(Variates, UniformsAgreeWithTheModel) {
    // randf is u / 2^32 rounded once to float; rand is u / 2^32 exactly.
    for (const xs64ss_state& start : xs64ss_test_states()) {
        xs64ss_state st = start, st2 = start;
        uint32_t s0 = start.s[0], s1 = start.s[1];
        for (int step = 0; step < 4; ++step) {
            const uint32_t u = model::xs64ss(s0, s1);
            ASSERT_EQ(bits(randf(&st)), bits(static_cast<float>(std::ldexp(static_cast<double>(u), -32))));
            ASSERT_EQ(rand(&st2), std::ldexp(static_cast<double>(u), -32));
        }
    }
}

TEST(Variates, RandintRangesOverEveryValueOfItsSixteenBits) {
    struct range {
        int low, high;
    };
    // Widths around the powers of two, and up to and past 2^16 (where the 16 bits stop reducing).
    const range ranges[] = {{0, 10},
                            {-5, 5},
                            {0, 100000},
                            {0, 65536},
                            {7, 8},
                            {-100000, -99990},
                            {INT_MIN, INT_MAX},
                            {INT_MIN, INT_MIN + 3},
                            {INT_MAX - 3, INT_MAX},
                            {-1, INT_MAX},
                            {0, 2},
                            {0, 3},
                            {0, 7},
                            {0, 1000},
                            {-3, 1000},
                            {0, 4095},
                            {0, 4097},
                            {0, 32768},
                            {0, 43691},
                            {0, 65535},
                            {0, 65537},
                            {5, 5 + 65521}};
    std::mt19937 junk(11);
    for (const range& r : ranges) {
        const auto prepared = prepare_randint(r.low, r.high);
        std::set<int> seen;
        for (uint32_t v = 0; v <= 0xFFFFu; ++v) {
            // Bits 0 and 17 to 31 of the output must not matter.
            const uint32_t u = (v << 1) | (junk() & 0xFFFE0001u);
            xs64ss_state st = state_with_output(u), prepared_st = st;
            const int got = randint(r.low, r.high, &st);
            const long long width = static_cast<long long>(r.high) - r.low;
            ASSERT_EQ(got, r.low + static_cast<long long>(v) % width) << r.low << " " << r.high << " v " << v;
            // The fills' form: the range prepared once, the remainder without a division.
            ASSERT_EQ(randint_in(prepared, &prepared_st), got) << r.low << " " << r.high << " v " << v;
            seen.insert(got);
        }
        const long long distinct = std::min(static_cast<long long>(r.high) - r.low, 65536LL);
        EXPECT_EQ(static_cast<long long>(seen.size()), distinct) << r.low << " " << r.high;
        EXPECT_EQ(*seen.begin(), r.low);
        EXPECT_LE(*seen.rbegin(), std::min(static_cast<long long>(r.high) - 1, r.low + 65535LL));
    }
}

TEST(Variates, RandintWithAnEmptyRangeReturnsLowAndStillDraws) {
    const int cases[][2] = {{3, 3}, {5, -5}, {INT_MAX, INT_MIN}, {0, INT_MIN}, {INT_MIN, INT_MIN}};
    for (const auto& c : cases) {
        for (uint32_t u : {0u, 0x1FFFEu, 0xFFFFFFFFu}) {
            xs64ss_state st = state_with_output(u), stepped = st, prepared_st = st;
            xs64ss_next(&stepped);
            EXPECT_EQ(randint(c[0], c[1], &st), c[0]) << c[0] << " " << c[1];
            EXPECT_EQ(randint_in(prepare_randint(c[0], c[1]), &prepared_st), c[0]);
            EXPECT_TRUE(same_state(prepared_st, stepped));
            EXPECT_TRUE(same_state(st, stepped)) << "one output consumed";
        }
    }
}

TEST(Variates, NormalsUseTwoOutputsAndMatchBoxMuller) {
    const auto states = xs64ss_test_states();
    for (const xs64ss_state& start : states) {
        uint32_t s0 = start.s[0], s1 = start.s[1];
        const uint32_t u1 = model::xs64ss(s0, s1), u2 = model::xs64ss(s0, s1);
        const xs64ss_state after_two(s0, s1);

        // A zero first output counts as 1 (the zero state and states with s[0] = 0 give one).
        const uint32_t v1 = u1 != 0u ? u1 : 1u;
        xs64ss_state st = start;
        const float f1 = static_cast<float>(v1) * 0x1p-32f, f2 = static_cast<float>(u2) * 0x1p-32f;
        const float expected_f = std::sqrt(cr_logf(f1) * -2.0f) * qorcu_test::cr_cosf(f2 * 0x1.921fb6p+2f);
        EXPECT_EQ(bits(randnf(&st)), bits(expected_f));
        EXPECT_TRUE(same_state(st, after_two));

        st = start;
        const double d1 = v1 * 0x1p-32, d2 = u2 * 0x1p-32;
        const double two_pi = 0x1.921fb54442d19p+2;  // 0x401921FB54442D19, one ulp above 2 pi
        const double expected_d = std::sqrt(cr_log(d1) * -2.0) * cr_cos(d2 * two_pi);
        EXPECT_EQ(bits(randn(&st)), bits(expected_d));
        EXPECT_TRUE(same_state(st, after_two));
    }
    EXPECT_EQ(bits(2.0 * ridizur::pi), 0x401921FB54442D19u);
    EXPECT_EQ(bits(2.0f * ridizur::pif), 0x40C90FDBu);
}

TEST(Variates, NormalEdges) {
    // A first output that randf rounds to 1.0: ln 1 = 0, so the value is zero.
    xs64ss_state one_first = state_with_output(0xFFFFFFC0u);
    EXPECT_EQ(randnf(&one_first), 0.0f);
}

TEST(Variates, NormalMoments) {
    xs64ss_state st(99u);
    const int n = 200000;
    double sum_f = 0, sq_f = 0, sum_d = 0, sq_d = 0;
    for (int i = 0; i < n; ++i) {
        const double f = randnf(&st), d = randn(&st);
        sum_f += f;
        sq_f += f * f;
        sum_d += d;
        sq_d += d * d;
    }
    EXPECT_NEAR(sum_f / n, 0.0, 0.01);
    EXPECT_NEAR(sq_f / n, 1.0, 0.02);
    EXPECT_NEAR(sum_d / n, 0.0, 0.01);
    EXPECT_NEAR(sq_d / n, 1.0, 0.02);
}

TEST(Variates, StateIncrementAddsWrappingThenSteps) {
    const xs64ss_state base(0x00000003u, 0xABCDEF01u);
    for (int n : {0, 1, 7, -1, -5, INT_MIN, INT_MAX}) {
        xs64ss_state st = base;
        rand_state_increment(n, &st);
        uint32_t s0 = uint32_t((static_cast<long long>(base.s[0]) + n + (1LL << 32)) % (1LL << 32));
        uint32_t s1 = base.s[1];
        model::xs64ss(s0, s1);
        EXPECT_TRUE(same_state(st, xs64ss_state(s0, s1))) << n;
    }
    xs64ss_state by_zero = base, by_next = base;
    rand_state_increment(0, &by_zero);
    rand_next(&by_next);
    EXPECT_TRUE(same_state(by_zero, by_next));
    // Derived states of one base differ from each other (the fills rely on it).
    std::set<uint64_t> derived;
    for (int j = 0; j < 1024; ++j) {
        xs64ss_state st = base;
        rand_state_increment(j, &st);
        derived.insert((uint64_t(st.s[0]) << 32) | st.s[1]);
    }
    EXPECT_EQ(derived.size(), 1024u);
}

TEST(Variates, NullStateMeansGlobalRandstateOnTheHost) {
    const qorcu_test::keep_global_randstate keep;
    rand_seed(0u);
    EXPECT_EQ(randui32(nullptr), 0xFEBA98C6u);
    rand_seed(5u);
    EXPECT_TRUE(same_state(global_randstate, xs64ss_state(5u)));

    using draw = std::function<uint64_t(xs64ss_state*)>;
    const draw draws[] = {
        [](xs64ss_state* st) { return uint64_t(randui32(st)); },
        [](xs64ss_state* st) { return uint64_t(randint(-3, 1000, st)); },
        [](xs64ss_state* st) { return uint64_t(bits(randf(st))); },
        [](xs64ss_state* st) { return bits(rand(st)); },
        [](xs64ss_state* st) { return uint64_t(bits(randnf(st))); },
        [](xs64ss_state* st) { return bits(randn(st)); },
        [](xs64ss_state* st) {
            rand_next(st);
            return uint64_t(0);
        },
        [](xs64ss_state* st) {
            rand_state_increment(-9, st);
            return uint64_t(0);
        },
    };
    for (std::size_t k = 0; k < std::size(draws); ++k) {
        xs64ss_state copy = global_randstate;
        const uint64_t expected = draws[k](&copy);
        EXPECT_EQ(draws[k](nullptr), expected) << "draw " << k;
        EXPECT_TRUE(same_state(global_randstate, copy)) << "draw " << k;
    }
}

// ---------------------------------------------------------------------------------------------
// The same functions in a kernel and on the host

namespace {

enum draw_kind {
    k_splitmix32,
    k_splitmix64,
    k_seed64,
    k_seed128,
    k_xs64ss,
    k_xs128pp,
    k_jump,
    k_rotl,
    k_randui32,
    k_randint,
    k_randf,
    k_rand,
    k_increment,
    k_exact_kinds,  // from here on the GPU's own log, sqrt and cos may change the last bits
    k_randnf = k_exact_kinds,
    k_randn,
    k_kinds
};

// Value number i of one kind, as a bit pattern; starts from states seeded with i.
struct draw_value {
    int kind;
    QORCU_HD uint64_t operator()(int i) const {
        const uint32_t i32 = static_cast<uint32_t>(i);
        uint32_t c32 = i32 * 0x9E3779B1u;
        uint64_t c64 = static_cast<uint64_t>(i) << 40 | i32;
        xs64ss_state st(i32);
        xs128pp_state big(c64);
        switch (kind) {
        case k_splitmix32: splitmix32_next(&c32); return uint64_t(splitmix32_next(&c32)) << 32 | c32;
        case k_splitmix64: splitmix64_nextint(&c64); return splitmix64_nextint(&c64) ^ c64;
        case k_seed64: return uint64_t(st.s[0]) << 32 | st.s[1];
        case k_seed128: return big.s[0] ^ (big.s[1] << 1);
        case k_xs64ss: xs64ss_next(&st); return uint64_t(xs64ss_next(&st)) << 32 | st.s[0];
        case k_xs128pp: xs128pp_next(&big); return xs128pp_next(&big) ^ big.s[1];
        case k_jump: xs128pp_jump(&big); return big.s[0] ^ xs128pp_rotl(big.s[1], 7);
        case k_rotl: return xs128pp_rotl(c64, i % 64);
        case k_randui32: return randui32(&st);
        case k_randint: return static_cast<uint32_t>(randint(-1000, 1000 + i, &st));
        case k_randf: return bits(randf(&st));
        case k_rand: return bits(rand(&st));
        case k_increment: rand_state_increment(i - 300, &st); return uint64_t(st.s[0]) << 32 | st.s[1];
        case k_randnf: return bits(randnf(&st));
        default: return bits(randn(&st));
        }
    }
};

double as_value(int kind, uint64_t b) {
    if (kind == k_randn) {
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    const uint32_t b32 = static_cast<uint32_t>(b);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    return f;
}

}  // namespace

TEST(InKernel, SameBitsAsOnTheHost) {
    QORCU_NEEDS_DEVICE();
    const int n = 1000;
    for (int kind = 0; kind < k_kinds; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        if (kind < k_exact_kinds) {
            qorcu_test::expect_kernel_matches_host<uint64_t>(draw_value{kind}, n);
        } else {
            const auto as_number = [kind](uint64_t b) { return as_value(kind, b); };
            qorcu_test::expect_kernel_near_host<uint64_t>(draw_value{kind}, n, as_number, 1e-5);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A zero first output in the normals

TEST(NormalsWithAZeroFirstOutput, TakeTheLeastNonzeroUniformAndStayFinite) {
    EXPECT_EQ(bits(0x1p-32f), 0x2F800000u);
    EXPECT_EQ(bits(0x1p-32), 0x3DF0000000000000u);
    // The output is 0 exactly when s[0] is 0; s[1] alone then decides the second output.
    std::vector<uint32_t> second_words = {0u, 1u, 0x9E3779B9u, 0x80000000u, ~0u};
    std::mt19937 pick(41);
    for (int i = 0; i < 200; ++i) second_words.push_back(pick());
    const float r_float = std::sqrt(cr_logf(0x1p-32f) * -2.0f);
    const double r_double = std::sqrt(cr_log(0x1p-32) * -2.0);
    for (const uint32_t w : second_words) {
        xs64ss_state probe(0u, w);
        ASSERT_EQ(xs64ss_next(&probe), 0u);
        const uint32_t u2 = xs64ss_next(&probe);
        xs64ss_state st(0u, w);
        const float f = randnf(&st);
        EXPECT_EQ(bits(f), bits(r_float * qorcu_test::cr_cosf(static_cast<float>(u2) * 0x1p-32f * 0x1.921fb6p+2f)))
            << w;
        st = xs64ss_state(0u, w);
        const double d = randn(&st);
        EXPECT_EQ(bits(d), bits(r_double * cr_cos(u2 * 0x1p-32 * 0x1.921fb54442d19p+2))) << w;
        EXPECT_TRUE(std::isfinite(f) && std::isfinite(d)) << w;
        EXPECT_LE(std::fabs(d), r_double) << "sqrt(-2 ln 2^-32) bounds every normal";
    }
}
