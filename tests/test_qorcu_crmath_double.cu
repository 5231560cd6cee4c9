// The library's double functions (cr_log, cr_cos, cr_sincospi, cr_exp): the sampled form of
// tools/crmath/double/'s measurement, against a committed table of MPFR values (correctly rounded
// results, and the double-double evaluations before their rounding within 2^-94, which a
// coefficient changed in its last bit breaks wherever that bit weighs more), the special values,
// and a kernel's results against the host's to the bit.
#include <qorculib3/qorcu_crmath.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

#include "crmath_double_reference.inc"

using ridizur::crmath::cr_cos;
using ridizur::crmath::cr_exp;
using ridizur::crmath::cr_log;
using ridizur::crmath::cr_sincospi;
namespace dd = ridizur::crmath::double_detail;
using qorcu_test::bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double evaluation_bound = 0x1p-94;

double sinpi_of(double x) {
    double s, c;
    cr_sincospi(x, &s, &c);
    return s;
}
double cospi_of(double x) {
    double s, c;
    cr_sincospi(x, &s, &c);
    return c;
}
dd::dd sinpi_dd(double x) {
    dd::dd s, c;
    dd::sincospi_dd(x, &s, &c);
    return s;
}
dd::dd cospi_dd(double x) {
    dd::dd s, c;
    dd::sincospi_dd(x, &s, &c);
    return c;
}
/// exp(x) before its rounding, for |x| < 700 (a normal result, so that 2^k scales exactly).
dd::dd exp_unrounded(double x) {
    const dd::exp_scaled e = dd::exp_dd(x);
    return {std::ldexp(e.v.hi, e.k), std::ldexp(e.v.lo, e.k)};
}

struct domain {
    const char* name;
    const double (*rows)[3];
    std::size_t count;
    double (*rounded)(double);
    dd::dd (*evaluated)(double);  // the double-double value, where the row's input allows it
    bool (*evaluable)(double);
};

bool any_input(double) { return true; }
bool not_tiny(double x) { return std::fabs(x) >= 0x1p-899; }  // below, sin(pi x) comes rounded directly
bool normal_exp(double x) { return std::fabs(x) < 700.0; }

template <std::size_t N>
domain make(const char* name, const double (&rows)[N][3], double (*rounded)(double), dd::dd (*evaluated)(double),
            bool (*evaluable)(double) = any_input) {
    return {name, rows, N, rounded, evaluated, evaluable};
}

const domain domains[] = {
    make("log (0, 1]", log_unit_reference, cr_log, dd::log_dd),
    make("log of positive doubles", log_positive_reference, cr_log, dd::log_dd),
    make("cos [0, 2 pi)", cos_angle_reference, cr_cos, dd::cos_dd),
    make("cos to 2^20 pi", cos_wide_reference, cr_cos, dd::cos_dd),
    make("sinpi (0, 2]", sinpi_half_turns_reference, sinpi_of, sinpi_dd),
    make("cospi (0, 2]", cospi_half_turns_reference, cospi_of, cospi_dd),
    make("sinpi to 2^61", sinpi_wide_reference, sinpi_of, sinpi_dd, not_tiny),
    make("cospi to 2^61", cospi_wide_reference, cospi_of, cospi_dd),
    make("exp", exp_range_reference, cr_exp, exp_unrounded, normal_exp),
};

}  // namespace

TEST(CrMathDouble, CorrectlyRoundedOnTheReferenceTable) {
    for (const domain& d : domains) {
        int wrong = 0;
        for (std::size_t i = 0; i < d.count; ++i) {
            const double x = d.rows[i][0], want = d.rows[i][1], got = d.rounded(x);
            if (got != want && ++wrong <= 3)
                ADD_FAILURE() << d.name << " at " << std::hexfloat << x << ": " << got << ", not " << want;
        }
        EXPECT_EQ(wrong, 0) << d.name;
    }
}

// Sensitive far below the last bit: a coefficient, a reduction constant or a step of the
// evaluation that is wrong by more than about 2^-94 of the result shows here even where the
// rounded result does not change.
TEST(CrMathDouble, EvaluationWithin2ToMinus94OfTheReference) {
    for (const domain& d : domains) {
        double worst = 0.0, worst_x = 0.0;
        for (std::size_t i = 0; i < d.count; ++i) {
            const double x = d.rows[i][0], hi = d.rows[i][1], lo = d.rows[i][2];
            if (hi == 0.0 || !d.evaluable(x)) continue;  // an exact zero, or no double-double formed
            const dd::dd got = d.evaluated(x);
            const double error = std::fabs(((got.hi - hi) + (got.lo - lo)) / hi);
            if (!(error <= worst)) worst = error, worst_x = x;
        }
        EXPECT_LE(worst, evaluation_bound) << d.name << ", at " << std::hexfloat << worst_x;
    }
}

TEST(CrMathDouble, SpecialValues) {
    struct row {
        const char* what;
        double got, want;
    };
    const row table[] = {
        {"log(+0)", cr_log(0.0), -inf},
        {"log(-0)", cr_log(-0.0), -inf},
        {"log(1)", cr_log(1.0), 0.0},
        {"log(+inf)", cr_log(inf), inf},
        {"log(least subnormal)", cr_log(0x1p-1074), -0x1.74385446d71c3p+9},
        {"log(largest double)", cr_log(0x1.fffffffffffffp+1023), 0x1.62e42fefa39efp+9},
        {"exp(0)", cr_exp(0.0), 1.0},
        {"exp(-0)", cr_exp(-0.0), 1.0},
        {"exp(-inf)", cr_exp(-inf), 0.0},
        {"exp(+inf)", cr_exp(inf), inf},
        {"exp just below overflow", cr_exp(0x1.62e42fefa39efp+9), 0x1.fffffffffff2ap+1023},
        {"exp just above overflow", cr_exp(0x1.62e42fefa39fp+9), inf},
        {"exp to the least normal", cr_exp(-0x1.6232bdd7abcd2p+9), 0x1.000000000007cp-1022},
        {"exp to a subnormal", cr_exp(-0x1.6232bdd7abcd3p+9), 0x0.ffffffffffe7cp-1022},
        {"exp to the least subnormal", cr_exp(-0x1.74910d52d3051p+9), 0x1p-1074},
        {"exp to zero", cr_exp(-0x1.74910d52d3052p+9), 0.0},
        {"exp(-1000)", cr_exp(-1000.0), 0.0},
        {"cos(0)", cr_cos(0.0), 1.0},
        {"cos(-0)", cr_cos(-0.0), 1.0},
        {"sinpi(1)", sinpi_of(1.0), 0.0},
        {"sinpi(-1)", sinpi_of(-1.0), -0.0},
        {"sinpi(-0)", sinpi_of(-0.0), -0.0},
        {"sinpi(2^60 + 2^9)", sinpi_of(0x1.0000000000002p+60), 0.0},
        {"sinpi(least subnormal)", sinpi_of(0x1p-1074), 0x3p-1074},
        {"sinpi(1/2)", sinpi_of(0.5), 1.0},
        {"sinpi(-3/2)", sinpi_of(-1.5), 1.0},
        {"cospi(1/2)", cospi_of(0.5), 0.0},
        {"cospi(-1/2)", cospi_of(-0.5), 0.0},
        {"cospi(3/2)", cospi_of(1.5), 0.0},
        {"cospi(1)", cospi_of(1.0), -1.0},
        {"cospi(2^53 + 2)", cospi_of(0x1.0000000000001p+53), 1.0},
        {"cospi(2^52 + 1)", cospi_of(0x1.0000000000001p+52), -1.0},
        {"sinpi(2^51 + 1/2)", sinpi_of(0x1.0000000000001p+51), 1.0},
    };
    for (const row& r : table) EXPECT_EQ(bits(r.got), bits(r.want)) << r.what << ": " << std::hexfloat << r.got;

    // NaN where the value is undefined, or (cos) beyond its domain of 2^20 pi.
    const double nans[] = {cr_log(-1.0),
                           cr_log(-inf),
                           cr_log(qnan),
                           cr_exp(qnan),
                           cr_cos(inf),
                           cr_cos(qnan),
                           cr_cos(0x1.921fb54442d19p+21),
                           cr_cos(-1e300),
                           sinpi_of(inf),
                           cospi_of(-inf),
                           sinpi_of(qnan)};
    for (double v : nans) EXPECT_TRUE(std::isnan(v)) << v;
    EXPECT_FALSE(std::isnan(cr_cos(0x1.921fb54442d18p+21)));  // the domain's end is in it
}

namespace {

/// Every function on inputs drawn from the index over each domain, for host/kernel comparison.
struct crmath_results {
    double log_unit, log_any, cos_angle, cos_wide, sinpi, cospi, sinpi_any, cospi_any, exp;

    QORCU_HD static crmath_results of(int i) {
        std::uint64_t h = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(i + 1);  // splitmix64's finaliser
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
        h ^= h >> 31;
        const double unit = static_cast<double>((h >> 11) + 1) * 0x1p-53;  // (0, 1]
        double any = 0.0;                                                  // an arbitrary bit pattern
        const std::uint64_t pattern = (h << 7 | h >> 57) & 0x7FEFFFFFFFFFFFFFu;
        memcpy(&any, &pattern, sizeof any);
        crmath_results r{};
        r.log_unit = cr_log(unit);
        r.log_any = cr_log(any);
        r.cos_angle = cr_cos(unit * 0x1.921fb54442d18p+2);
        r.cos_wide = cr_cos((2.0 * unit - 1.0) * 0x1.921fb54442d18p+21);
        cr_sincospi(2.0 * unit, &r.sinpi, &r.cospi);
        cr_sincospi(i % 2 ? any : -any * 0x1p-960, &r.sinpi_any, &r.cospi_any);
        r.exp = cr_exp(-746.0 + 1456.0 * unit);
        return r;
    }
};

}  // namespace

TEST(CrMathDouble, KernelMatchesTheHostToTheBit) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_kernel_matches_host<crmath_results>(qorcu_test::of_index<crmath_results>{}, 4096);
}
