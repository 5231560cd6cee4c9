// Proves cr_logf, cr_sincosf and cr_expf correctly rounded: each against MPFR over every input of
// its domain (every float for logf and expf; for sin and cos every |x| < 2^16, and NaN for every
// other float), on all cores. Prints per function the inputs, the mismatches (the first ones in
// full) and, with --near N, the inputs whose double result lies within N units of its last place
// of a float midpoint (the suite's hard cases). Exits 1 on any mismatch.
//
//   qorcu_prove_crmath_float [-j THREADS] [--near N] [logf|sinf|cosf|expf ...]
#include <qorculib3/qorcu_crmath.hpp>

#include <mpfr.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ridizur::crmath::float_detail::bits_of;
using ridizur::crmath::float_detail::float_of_bits;

/// Correctly rounded float results of MPFR functions, subnormals included (one per thread).
class mpfr_reference {
public:
    mpfr_reference() {
        mpfr_set_emin(-148);  // 2^-149 = 0.5 2^-148, the least subnormal
        mpfr_set_emax(128);
        mpfr_init2(x_, 24);
        mpfr_init2(y_, 24);
    }
    ~mpfr_reference() {
        mpfr_clear(x_);
        mpfr_clear(y_);
    }
    mpfr_reference(const mpfr_reference&) = delete;
    mpfr_reference& operator=(const mpfr_reference&) = delete;

    float operator()(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        const int inexact = f(y_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, inexact, MPFR_RNDN);
        return mpfr_get_flt(y_, MPFR_RNDN);
    }

private:
    mpfr_t x_, y_;
};

bool same(float a, float b) { return a != a ? b != b : bits_of(a) == bits_of(b); }

/// Signed distance, in units of the last place of y, from the float midpoint nearest y to y
/// (far: 2^20).
long long midpoint_distance(double y) {
    const long long far = 1 << 20;
    const float f = static_cast<float>(y);
    if (std::isinf(f) || static_cast<double>(f) == y) return far;
    const float g = std::nextafter(f, y > f ? HUGE_VALF : -HUGE_VALF);
    const double midpoint = (static_cast<double>(f) + g) / 2;
    const double ulp = std::nextafter(std::fabs(y), HUGE_VAL) - std::fabs(y);
    const double d = (y - midpoint) / ulp;
    return std::fabs(d) < far ? static_cast<long long>(d) : far;
}

struct function_under_test {
    const char* name;
    std::uint32_t first, last;  // input bits, both included
    float (*ours)(float);
    double (*in_double)(float);  // the double approximation, for the near cases; null: none
    float (*reference)(mpfr_reference&, float);
};

float our_sinf(float x) {
    float s, c;
    ridizur::crmath::cr_sincosf(x, &s, &c);
    return s;
}
float our_cosf(float x) {
    float s, c;
    ridizur::crmath::cr_sincosf(x, &s, &c);
    return c;
}
double sinf_in_double(float x) {
    double s, c;
    ridizur::crmath::float_detail::sincosf_in_double(x, &s, &c);
    return s;
}
double cosf_in_double(float x) {
    double s, c;
    ridizur::crmath::float_detail::sincosf_in_double(x, &s, &c);
    return c;
}
const std::uint32_t sincos_end = bits_of(ridizur::crmath::float_detail::sincosf_limit) - 1;
const float nan_float = float_of_bits(0x7fc00000u);

// sin and cos are checked for x and -x against MPFR at |x| (exactly odd and even functions), and
// for every other float against NaN; logf and expf take every bit pattern.
const function_under_test functions[] = {
    {"logf", 0u, 0xffffffffu, ridizur::crmath::cr_logf, ridizur::crmath::float_detail::logf_in_double,
     [](mpfr_reference& m, float x) { return m(mpfr_log, x); }},
    {"sinf", 0u, 0x7fffffffu, our_sinf, sinf_in_double,
     [](mpfr_reference& m, float x) { return bits_of(x) <= sincos_end ? m(mpfr_sin, x) : nan_float; }},
    {"cosf", 0u, 0x7fffffffu, our_cosf, cosf_in_double,
     [](mpfr_reference& m, float x) { return bits_of(x) <= sincos_end ? m(mpfr_cos, x) : nan_float; }},
    {"expf", 0u, 0xffffffffu, ridizur::crmath::cr_expf, ridizur::crmath::float_detail::expf_in_double,
     [](mpfr_reference& m, float x) { return m(mpfr_exp, x); }},
};

struct tally {
    std::uint64_t inputs = 0, mismatches = 0;
    std::vector<std::string> lines;  // the first mismatches and the near cases
};

/// Checks one input (and, for sin and cos, its negative); appends what it finds to t.
void check(const function_under_test& f, std::uint32_t bits, mpfr_reference& m, int near, tally& t) {
    const float x = float_of_bits(bits);
    const float want = f.reference(m, x);
    const bool mirrored = f.last == 0x7fffffffu;
    const float xs[2] = {x, -x};
    char line[160];
    for (int side = 0; side < (mirrored ? 2 : 1); ++side) {
        const bool odd = side == 1 && f.name[0] == 's';
        const float expected = odd ? -want : want;
        const float got = f.ours(xs[side]);
        ++t.inputs;
        if (!same(got, expected)) {
            if (++t.mismatches <= 100) {
                std::snprintf(line, sizeof line, "%s mismatch x=%a (0x%08" PRIx32 ") got %a want %a (0x%08" PRIx32 ")",
                              f.name, xs[side], bits_of(xs[side]), got, expected, bits_of(expected));
                t.lines.emplace_back(line);
            }
        }
    }
    if (near > 0 && bits <= (mirrored ? sincos_end : 0xffffffffu) && x == x && want == want && want != 0 &&
        std::isfinite(want) && (f.name[0] != 'l' || x > 0)) {
        if (f.name[0] == 'e' && !(x >= -104.0f && x <= 89.0f)) return;
        const double y = f.in_double(x);
        const long long d = midpoint_distance(y);
        if (d <= near && d >= -near) {
            std::snprintf(line, sizeof line, "%s near x=%a (0x%08" PRIx32 ") want 0x%08" PRIx32 " distance %lld",
                          f.name, x, bits, bits_of(want), d);
            t.lines.emplace_back(line);
        }
    }
}

/// Runs f over its inputs in chunks taken by `threads` workers; returns the summed tally.
tally run(const function_under_test& f, unsigned threads, int near) {
    const std::uint64_t chunk = 1u << 16;
    const std::uint64_t count = std::uint64_t{f.last} - f.first + 1;
    std::atomic<std::uint64_t> next{0};
    std::mutex merge;
    tally total;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back([&] {
            mpfr_reference m;
            tally t;
            for (std::uint64_t start; (start = next.fetch_add(chunk)) < count;)
                for (std::uint64_t i = start; i < std::min(start + chunk, count); ++i)
                    check(f, static_cast<std::uint32_t>(f.first + i), m, near, t);
            std::lock_guard<std::mutex> lock(merge);
            total.inputs += t.inputs;
            total.mismatches += t.mismatches;
            total.lines.insert(total.lines.end(), t.lines.begin(), t.lines.end());
            mpfr_free_cache();
        });
    for (std::thread& w : workers) w.join();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    int near = 0;
    std::vector<const function_under_test*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-j" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--near" && i + 1 < argc) {
            near = std::atoi(argv[++i]);
        } else {
            const function_under_test* found = nullptr;
            for (const function_under_test& f : functions)
                if (arg == f.name) found = &f;
            if (!found) {
                std::fprintf(stderr, "usage: %s [-j THREADS] [--near N] [logf|sinf|cosf|expf ...]\n", argv[0]);
                return 2;
            }
            chosen.push_back(found);
        }
    }
    if (chosen.empty())
        for (const function_under_test& f : functions) chosen.push_back(&f);
    std::uint64_t mismatches = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const function_under_test* f : chosen) {
        const auto t0 = std::chrono::steady_clock::now();
        const tally t = run(*f, threads, near);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const std::string& line : t.lines) std::printf("%s\n", line.c_str());
        std::printf("%s: %" PRIu64 " inputs, %" PRIu64 " mismatches, %.1f s\n", f->name, t.inputs, t.mismatches,
                    seconds);
        std::fflush(stdout);
        mismatches += t.mismatches;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %" PRIu64 " mismatches in all, %.1f s on %u threads\n", mismatches ? "FAILED" : "proved",
                mismatches, seconds, threads);
    return mismatches ? 1 : 0;
}
