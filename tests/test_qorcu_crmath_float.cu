// The correctly rounded float functions cr_logf, cr_sincosf, cr_expf: IEEE special values, the
// hard cases (inputs whose double evaluation lies nearest a float midpoint, with MPFR's results),
// a few million inputs on a fixed stride against a long double evaluation that is far from every
// midpoint, and a kernel against the host. The exhaustive proof is tools/crmath/float/.
#include <qorculib3/qorcu_crmath.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

using qorcu_test::bits;
using ridizur::crmath::float_detail::float_of_bits;

namespace {

enum class function { logf, sinf, cosf, expf };

float ours(function f, float x) {
    float s, c;
    switch (f) {
    case function::logf: return ridizur::crmath::cr_logf(x);
    case function::expf: return ridizur::crmath::cr_expf(x);
    default: ridizur::crmath::cr_sincosf(x, &s, &c); return f == function::sinf ? s : c;
    }
}

long double long_double_of(function f, float x) {
    switch (f) {
    case function::logf: return std::log(static_cast<long double>(x));
    case function::sinf: return std::sin(static_cast<long double>(x));
    case function::cosf: return std::cos(static_cast<long double>(x));
    default: return std::exp(static_cast<long double>(x));
    }
}

const char* name_of(function f) {
    const char* names[] = {"logf", "sinf", "cosf", "expf"};
    return names[static_cast<int>(f)];
}

bool same_float(float a, float b) { return a != a ? b != b : bits(a) == bits(b); }

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(CrmathFloat, SpecialValuesAsIeee) {
    struct row {
        function f;
        float x, expected;
    };
    const float least = std::numeric_limits<float>::denorm_min();
    const row table[] = {
        {function::logf, 1.0f, 0.0f},
        {function::logf, 0.0f, -inf},
        {function::logf, -0.0f, -inf},
        {function::logf, -1.0f, qnan},
        {function::logf, -least, qnan},
        {function::logf, inf, inf},
        {function::logf, -inf, qnan},
        {function::logf, qnan, qnan},
        {function::logf, least, -0x1.9d1da0p+6f},
        {function::sinf, 0.0f, 0.0f},
        {function::sinf, -0.0f, -0.0f},
        {function::sinf, -least, -least},
        {function::sinf, 65535.99f, 0x1.66a4e4p-1f},  // the last reduced in double
        {function::sinf, 0x1p16f, 0x1.625668p-1f},    // the first reduced with integers
        {function::sinf, -0x1p16f, -0x1.625668p-1f},
        {function::sinf, 0x1.fffffep+127f, -0x1.0b3366p-1f},
        {function::sinf, -0x1.fffffep+127f, 0x1.0b3366p-1f},
        {function::sinf, inf, qnan},
        {function::sinf, qnan, qnan},
        {function::cosf, 0.0f, 1.0f},
        {function::cosf, -0.0f, 1.0f},
        {function::cosf, 0x1p16f, -0x1.719454p-1f},
        {function::cosf, 0x1.fffffep+127f, 0x1.b4bf2cp-1f},
        {function::cosf, 0x1.8p+100f, -0x1.31fa3ep-6f},
        {function::cosf, -inf, qnan},
        {function::expf, 0.0f, 1.0f},
        {function::expf, -0.0f, 1.0f},
        {function::expf, inf, inf},
        {function::expf, -inf, 0.0f},
        {function::expf, qnan, qnan},
        {function::expf, 0x1.62e42ep+6f, 0x1.ffff08p+127f},  // the largest input with a finite result
        {function::expf, 0x1.62e43p+6f, inf},
        {function::expf, 89.0f, inf},
        {function::expf, -0x1.9fe368p6f, least},  // 2^-149, rounded up
        {function::expf, -0x1.9fe36ap6f, 0.0f},   // rounded down to 0
        {function::expf, -105.0f, 0.0f},
    };
    for (const row& r : table)
        EXPECT_TRUE(same_float(ours(r.f, r.x), r.expected))
            << name_of(r.f) << "(" << r.x << ") = " << ours(r.f, r.x) << ", want " << r.expected;
}

// The inputs whose double evaluation lies within a few units of its last place of a float
// midpoint (qorcu_prove_crmath_float --near 3), and those of the functions' hard-case tables,
// with MPFR's results: where a change of a polynomial coefficient or a table entry in its last
// bit shows first.
TEST(CrmathFloat, HardCasesRoundCorrectly) {
    struct row {
        function f;
        std::uint32_t x, expected;
    };
    const row table[] = {
        {function::cosf, 0x39800000u, 0x3f800000u}, {function::cosf, 0x3a544395u, 0x3f7ffffbu},
        {function::cosf, 0x3c107fe6u, 0x3f7ffd74u}, {function::cosf, 0x42378db8u, 0xbea87a07u},
        {function::cosf, 0x424790ceu, 0x3f6e4c01u}, {function::cosf, 0x4986afeeu, 0x3f090d16u},
        {function::cosf, 0x52d9d3feu, 0xbf5e187bu}, {function::cosf, 0x55e5235du, 0xbe83c11au},
        {function::cosf, 0x5922aa80u, 0x3f08aebfu}, {function::cosf, 0x59443c0au, 0x3f425f62u},
        {function::cosf, 0x5f18b878u, 0x3f7f14bbu}, {function::cosf, 0x6115cb11u, 0x3f78142fu},
        {function::cosf, 0x61703976u, 0x3edacc56u}, {function::cosf, 0x7908cd73u, 0x3f798bb5u},
        {function::cosf, 0x7a38ab34u, 0x3f7b3195u}, {function::cosf, 0x7a4b1a27u, 0x3f7c54dau},
        {function::expf, 0x377eff81u, 0x3f800080u}, {function::expf, 0xbbf0edf1u, 0x3f7e1fe9u},
        {function::expf, 0xc16912cdu, 0x34fd331bu}, {function::logf, 0x064cb44bu, 0xc29e7c1au},
        {function::logf, 0x07c060fau, 0xc29a733au}, {function::logf, 0x0dc8bba4u, 0xc289bac4u},
        {function::logf, 0x0f61ff63u, 0xc2855565u}, {function::logf, 0x111c87f8u, 0xc28085dfu},
        {function::logf, 0x1a8446cbu, 0xc24d0a45u}, {function::logf, 0x1f116ab8u, 0xc233b53eu},
        {function::logf, 0x2423c085u, 0xc21781d1u}, {function::logf, 0x28e3fa26u, 0xc1fa75e0u},
        {function::logf, 0x29e6126bu, 0xc1ef4c02u}, {function::logf, 0x29fd22f8u, 0xc1ee8859u},
        {function::logf, 0x2c4c24b7u, 0xc1d48710u}, {function::logf, 0x2e492984u, 0xc1be76eeu},
        {function::logf, 0x38dcbe38u, 0xc1128ba4u}, {function::logf, 0x3bf86ef0u, 0xc09c399eu},
        {function::logf, 0x3c413d3au, 0xc08e158fu}, {function::logf, 0x41178febu, 0x400fe5e7u},
        {function::logf, 0x464d5b2bu, 0x4117bcf1u}, {function::logf, 0x4665a9a6u, 0x41198725u},
        {function::logf, 0x4c5d65a5u, 0x418f034bu}, {function::logf, 0x4d604ebeu, 0x419a352cu},
        {function::logf, 0x4e85f412u, 0x41a6b811u}, {function::logf, 0x54af989du, 0x41eb6d3cu},
        {function::logf, 0x5d800341u, 0x42265b10u}, {function::logf, 0x5ee8984eu, 0x422e4a21u},
        {function::logf, 0x62b467bau, 0x42437434u}, {function::logf, 0x65d890d3u, 0x4254d1f9u},
        {function::logf, 0x66a8c860u, 0x42595e46u}, {function::logf, 0x66abbd63u, 0x4259700eu},
        {function::logf, 0x6f31a8ecu, 0x42845a89u}, {function::logf, 0x79e7ec37u, 0x42a1ffb7u},
        {function::sinf, 0x3dcf5597u, 0x3dcefaf9u}, {function::sinf, 0x3ef3830fu, 0x3eea6f45u},
        {function::sinf, 0x4371ade3u, 0x3e62da56u}, {function::sinf, 0x45a8abb3u, 0x3e51ade2u},
        {function::sinf, 0x46199998u, 0xbeb1fa5du}, {function::sinf, 0x4967cb9bu, 0x3ec9df85u},
        {function::sinf, 0x4fb56937u, 0xbf7ffcb7u}, {function::sinf, 0x55cafb2au, 0xbf7e7a17u},
        {function::sinf, 0x58dfb085u, 0xbf5585aeu}, {function::sinf, 0x5dadd689u, 0xbf74fc9eu},
        {function::sinf, 0x5f208d82u, 0x3f2c7688u}, {function::sinf, 0x61dfc847u, 0xbf0094dfu},
        {function::sinf, 0x6446cec0u, 0xbf6995bdu}, {function::sinf, 0x653cee8fu, 0x3f30df39u},
        {function::sinf, 0x67a9242bu, 0xbf7fab81u}, {function::sinf, 0x6a3f60ffu, 0xbf79ee5fu},
        {function::sinf, 0x6d734599u, 0xbf5b5135u}, {function::sinf, 0x73243f06u, 0x3e943a84u},
        {function::sinf, 0x79d1f6d3u, 0xbf7a88eeu}, {function::sinf, 0x7a5aacdbu, 0x3eda83bbu},
        {function::sinf, 0x7a817b08u, 0x3e1b493eu},
    };
    for (const row& r : table) {
        const float x = float_of_bits(r.x);
        const std::uint32_t got = bits(ours(r.f, x));
        EXPECT_EQ(got, r.expected) << name_of(r.f) << "(" << std::hexfloat << x << ") = " << float_of_bits(got)
                                   << ", want " << float_of_bits(r.expected);
        if (r.f == function::sinf || r.f == function::cosf) {  // odd and even
            const float mirrored = r.f == function::sinf ? -float_of_bits(r.expected) : float_of_bits(r.expected);
            EXPECT_EQ(bits(ours(r.f, -x)), bits(mirrored)) << name_of(r.f) << "(-" << std::hexfloat << x << ")";
        }
    }
}

// Every input bit pattern first + k stride up to last; the long double result decides where it is
// more than 2^-50 of itself away from a float midpoint (all but a handful; the rest are counted).
TEST(CrmathFloat, StrideSampleMatchesLongDouble) {
    struct range {
        function f;
        std::uint32_t first, last, stride;
    };
    const std::uint32_t sincos_last = bits(std::numeric_limits<float>::max());
    const range ranges[] = {
        {function::logf, 0u, 0xffffffffu, 1021u},
        {function::sinf, 0u, sincos_last, 509u},
        {function::sinf, 0x80000000u, 0x80000000u | sincos_last, 509u},
        {function::cosf, 0u, sincos_last, 509u},
        {function::expf, 0u, 0xffffffffu, 1021u},
    };
    for (const range& r : ranges) {
        long long checked = 0, undecided = 0, wrong = 0;
        for (std::uint64_t b = r.first; b <= r.last; b += r.stride) {
            const float x = float_of_bits(static_cast<std::uint32_t>(b));
            const long double y = long_double_of(r.f, x);
            const float want = static_cast<float>(y);
            if (std::isfinite(want) && want != static_cast<long double>(y)) {
                const float other = std::nextafter(want, y > want ? inf : -inf);
                const long double midpoint = (static_cast<long double>(want) + other) / 2;
                if (std::fabs(y - midpoint) <= std::fabs(y) * 0x1p-50L) {
                    ++undecided;
                    continue;
                }
            }
            ++checked;
            const float got = ours(r.f, x);
            if (!same_float(got, want) && ++wrong <= 5)
                ADD_FAILURE() << name_of(r.f) << "(" << std::hexfloat << x << ") = " << got << ", want " << want;
        }
        EXPECT_EQ(wrong, 0) << name_of(r.f) << ": " << wrong << " of " << checked << " inputs wrong";
        EXPECT_GT(checked, 3000000) << name_of(r.f);
        EXPECT_LT(undecided, 10) << name_of(r.f);
    }
}

// The device pass's float evaluations (fused multiply-adds, run here by std::fma): on a stride over
// every input they take, each result they accept has the bits of the host's double evaluation,
// and they pass few inputs on to it. tools/crmath/float/prove_crmath_float_fma.cpp checks them all.
TEST(CrmathFloat, DevicePathMatchesTheHostOnAStride) {
    namespace fd = ridizur::crmath::float_detail;
    struct range {
        function f;
        std::uint32_t first, last, stride;
    };
    const range ranges[] = {
        {function::logf, 1u, 0x7f7fffffu, 1021u},
        {function::sinf, 0u, bits(fd::sincosf_small_limit) - 1, 509u},
        {function::expf, 0u, bits(fd::expf_float_high), 1021u},
        {function::expf, 0x80000000u, bits(fd::expf_float_low), 1021u},
    };
    for (const range& r : ranges) {
        long long checked = 0, deferred = 0, wrong = 0;
        for (std::uint64_t b = r.first; b <= r.last; b += r.stride) {
            const float x = float_of_bits(static_cast<std::uint32_t>(b));
            float got[2], want[2];
            const bool accepted = r.f == function::logf   ? fd::logf_in_float(x, &got[0])
                                  : r.f == function::expf ? fd::expf_in_float(x, &got[0])
                                                          : fd::sincosf_in_float(x, &got[0], &got[1]);
            ++checked;
            if (!accepted) {
                ++deferred;
                continue;
            }
            if (r.f == function::sinf)
                ridizur::crmath::cr_sincosf(x, &want[0], &want[1]);
            else
                want[0] = ours(r.f, x);
            for (int k = 0; k < (r.f == function::sinf ? 2 : 1); ++k)
                if (bits(got[k]) != bits(want[k]) && ++wrong <= 5)
                    ADD_FAILURE() << name_of(r.f) << " result " << k << " at " << std::hexfloat << x << ": " << got[k]
                                  << ", want " << want[k];
        }
        EXPECT_EQ(wrong, 0) << name_of(r.f);
        EXPECT_LT(deferred, checked / 2000) << name_of(r.f) << ": the rounding test defers too often";
    }
}

namespace {

// The three functions of one input drawn from the index: a stride over the float bit patterns,
// the hard cases' neighbourhood included by chance only; the bytes must agree with the host's.
struct crmath_results {
    float log, sin, cos, exp;

    static QORCU_HD crmath_results of(int i) {
        const float x = float_of_bits(static_cast<std::uint32_t>(i) * 104729u);
        crmath_results r{};
        r.log = ridizur::crmath::cr_logf(x);
        ridizur::crmath::cr_sincosf(x, &r.sin, &r.cos);
        r.exp = ridizur::crmath::cr_expf(x);
        return r;
    }
};

}  // namespace

TEST(CrmathFloat, KernelMatchesTheHost) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_kernel_matches_host<crmath_results>(qorcu_test::of_index<crmath_results>{}, 1 << 16);
}
