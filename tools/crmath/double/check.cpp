// Measures the library's double functions (cr_log, cr_cos, cr_sincospi, cr_exp) against MPFR on
// random inputs of each domain the variates use and wider ones, on several threads: per domain
// the count, the largest error in ulps (and its input) and how many results are not correctly
// rounded. Exits 1 when an error exceeds 1 ulp.
//   qorcu_crmath_double_check [--count N] [--threads T] [--seed S]   (N inputs per domain, 10^8)
//   qorcu_crmath_double_check --table N    N reference values per domain, as the test suite's table
#include <qorculib3/qorcu_crmath.hpp>

#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using ridizur::crmath::cr_cos;
using ridizur::crmath::cr_exp;
using ridizur::crmath::cr_log;
using ridizur::crmath::cr_sincospi;

constexpr double two_pi = 0x1.921fb54442d18p+2;

double double_of(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The inputs: the variates' own grids and wider ranges.
double unit_grid(std::mt19937_64& g) { return static_cast<double>((g() >> 11) + 1) * 0x1p-53; }  // (0, 1]
double any_positive(std::mt19937_64& g) {
    for (;;) {
        const std::uint64_t b = g() >> 1;
        if (b != 0 && b < 0x7FF0000000000000u) return double_of(b);
    }
}
double normal_angle(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1p-53 * two_pi; }  // [0, 2 pi)
double wide_angle(std::mt19937_64& g) {
    return (static_cast<double>(g() >> 11) * 0x1p-52 - 1.0) * 0x1.921fb54442d18p+21;  // [-2^20 pi, 2^20 pi)
}
double half_turns(std::mt19937_64& g) { return static_cast<double>((g() >> 11) + 1) * 0x1p-52; }  // (0, 2]
double any_below_2_61(std::mt19937_64& g) {  // every binade from the subnormals to 2^60, either sign
    const std::uint64_t r = g();
    return double_of((r & 0x800FFFFFFFFFFFFFu) | (((r >> 52) & 0x7FFu) % (1023 + 61)) << 52);
}
double exp_range(std::mt19937_64& g) {  // half uniform over (-746, 710), half every binade in it
    for (;;) {
        const std::uint64_t r = g();
        const double x = r & 1 ? -746.0 + static_cast<double>(r >> 11) * 0x1p-53 * 1456.0
                               : double_of((r & 0x800FFFFFFFFFFFFFu) | (((r >> 52) & 0x7FFu) % (1023 + 10)) << 52);
        if (x > -746.0 && x < 710.0) return x;
    }
}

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

struct Domain {
    const char* name;
    double (*sample)(std::mt19937_64&);
    double (*ours)(double);
    int (*reference)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
};

const Domain domains[] = {
    {"log_unit", unit_grid, cr_log, mpfr_log},
    {"log_positive", any_positive, cr_log, mpfr_log},
    {"cos_angle", normal_angle, cr_cos, mpfr_cos},
    {"cos_wide", wide_angle, cr_cos, mpfr_cos},
    {"sinpi_half_turns", half_turns, sinpi_of, mpfr_sinpi},
    {"cospi_half_turns", half_turns, cospi_of, mpfr_cospi},
    {"sinpi_wide", any_below_2_61, sinpi_of, mpfr_sinpi},
    {"cospi_wide", any_below_2_61, cospi_of, mpfr_cospi},
    {"exp_range", exp_range, cr_exp, mpfr_exp},
};

// One thread's MPFR numbers: the function at 160 bits, differences at 256.
struct Mpfr {
    mpfr_t x, ref, diff;
    Mpfr() {
        mpfr_init2(x, 53);
        mpfr_init2(ref, 160);
        mpfr_init2(diff, 256);
    }
    ~Mpfr() {
        mpfr_clear(x);
        mpfr_clear(ref);
        mpfr_clear(diff);
    }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;
};

/// |y - f(x)| in ulps of the exact value (subnormals' ulp below 2^-1022); the correctly rounded
/// double in *rounded.
double ulp_error(const Domain& d, double x, double y, Mpfr& m, double* rounded) {
    mpfr_set_d(m.x, x, MPFR_RNDN);
    d.reference(m.ref, m.x, MPFR_RNDN);
    *rounded = mpfr_get_d(m.ref, MPFR_RNDN);
    if (std::isnan(y) || std::isnan(*rounded)) return std::isnan(y) && std::isnan(*rounded) ? 0.0 : INFINITY;
    if (mpfr_zero_p(m.ref)) return y == 0.0 ? 0.0 : INFINITY;
    if (std::isinf(y)) return y == *rounded ? 0.0 : INFINITY;
    mpfr_set_d(m.diff, y, MPFR_RNDN);
    mpfr_sub(m.diff, m.diff, m.ref, MPFR_RNDN);
    const long ulp_exponent = std::max(static_cast<long>(mpfr_get_exp(m.ref)) - 53, -1074L);
    mpfr_mul_2si(m.diff, m.diff, -ulp_exponent, MPFR_RNDN);
    return std::fabs(mpfr_get_d(m.diff, MPFR_RNDN));
}

struct Tally {
    std::uint64_t count = 0, not_rounded = 0;
    double max_ulps = 0.0, worst_x = 0.0;
    std::vector<double> misrounded;  // the first few inputs

    void add(const Tally& t) {
        count += t.count;
        not_rounded += t.not_rounded;
        if (t.max_ulps > max_ulps) max_ulps = t.max_ulps, worst_x = t.worst_x;
        for (double x : t.misrounded)
            if (misrounded.size() < 4) misrounded.push_back(x);
    }
};

Tally measure(const Domain& d, std::uint64_t n, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    Mpfr m;
    Tally t;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = d.sample(g);
        const double y = d.ours(x);
        double rounded;
        const double ulps = ulp_error(d, x, y, m, &rounded);
        ++t.count;
        if (ulps > t.max_ulps) t.max_ulps = ulps, t.worst_x = x;
        if (!(y == rounded || (std::isnan(y) && std::isnan(rounded)))) {
            ++t.not_rounded;
            if (t.misrounded.size() < 4) t.misrounded.push_back(x);
        }
    }
    return t;
}

int run(std::uint64_t count, unsigned threads, std::uint64_t seed) {
    std::printf("%-18s %12s %12s %24s %14s %8s\n", "domain", "count", "max_ulps", "at", "not_rounded", "seconds");
    bool within = true;
    for (std::size_t k = 0; k < sizeof domains / sizeof domains[0]; ++k) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Tally> parts(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint64_t share = count / threads + (t < count % threads ? 1 : 0);
            pool.emplace_back([&, t, share] { parts[t] = measure(domains[k], share, seed + 1000 * k + t); });
        }
        for (auto& th : pool) th.join();
        Tally all;
        for (const Tally& p : parts) all.add(p);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-18s %12" PRIu64 " %12.6f %24a %14" PRIu64 " %8.1f\n", domains[k].name, all.count, all.max_ulps,
                    all.worst_x, all.not_rounded, seconds);
        for (double x : all.misrounded) std::printf("  not correctly rounded at %a\n", x);
        within = within && all.max_ulps <= 1.0;
    }
    std::printf("%s\n", within ? "every error within 1 ulp" : "FAILED: an error above 1 ulp");
    return within ? 0 : 1;
}

// The test suite's table: per domain, rows {x, hi, lo} with hi + lo the exact value to about
// 2^-106 (hi correctly rounded).
int table(unsigned n, std::uint64_t seed) {
    std::printf(
        "// Written by qorcu_crmath_double_check --table %u (MPFR 160-bit values): {x, hi, lo}, hi the\n"
        "// correctly rounded result, hi + lo the exact value to about 2^-106.\n",
        n);
    Mpfr m;
    for (std::size_t k = 0; k < sizeof domains / sizeof domains[0]; ++k) {
        std::mt19937_64 g(seed + k);
        std::printf("const double %s_reference[][3] = {\n", domains[k].name);
        for (unsigned i = 0; i < n; ++i) {
            const double x = domains[k].sample(g);
            mpfr_set_d(m.x, x, MPFR_RNDN);
            domains[k].reference(m.ref, m.x, MPFR_RNDN);
            const double hi = mpfr_get_d(m.ref, MPFR_RNDN);
            mpfr_sub_d(m.diff, m.ref, hi, MPFR_RNDN);
            std::printf("    {%a, %a, %a},\n", x, hi, mpfr_get_d(m.diff, MPFR_RNDN));
        }
        std::printf("};\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t count = 100000000, seed = 27;
    unsigned threads = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--count")
            count = value;
        else if (flag == "--threads")
            threads = static_cast<unsigned>(std::max<std::uint64_t>(value, 1));
        else if (flag == "--seed")
            seed = value;
        else if (flag == "--table")
            return table(static_cast<unsigned>(value), seed);
        else {
            std::fprintf(stderr, "unknown option %s (--count N, --threads T, --seed S, --table N)\n", argv[i]);
            return 2;
        }
    }
    return run(count, threads, seed);
}
