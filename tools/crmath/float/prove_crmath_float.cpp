// Proves cr_logf, cr_sincosf and cr_expf correctly rounded: each against MPFR over every float bit
// pattern (sin and cos at x >= 0 from one MPFR call, and at -x by their symmetry), on all cores.
// Prints per function the inputs, the mismatches (the first ones in full) and, with --near N, the
// inputs whose double result lies within N units of its last place of a float midpoint (the
// suite's hard cases). Exits 1 on any mismatch.
//
//   qorcu_prove_crmath_float [-j THREADS] [--near N] [logf|sincosf|expf ...]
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
        mpfr_init2(z_, 24);
    }
    ~mpfr_reference() {
        mpfr_clear(x_);
        mpfr_clear(y_);
        mpfr_clear(z_);
    }
    mpfr_reference(const mpfr_reference&) = delete;
    mpfr_reference& operator=(const mpfr_reference&) = delete;

    float operator()(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        const int inexact = f(y_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, inexact, MPFR_RNDN);
        return mpfr_get_flt(y_, MPFR_RNDN);
    }

    /// sin(x) and cos(x) from one call.
    void sin_cos(float x, float* r) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        const int inexact = mpfr_sin_cos(y_, z_, x_, MPFR_RNDN);  // s + 4 c: 1 above, 2 below
        const int ternary[3] = {0, 1, -1};
        mpfr_subnormalize(y_, ternary[inexact & 3], MPFR_RNDN);
        mpfr_subnormalize(z_, ternary[inexact >> 2], MPFR_RNDN);
        r[0] = mpfr_get_flt(y_, MPFR_RNDN);
        r[1] = mpfr_get_flt(z_, MPFR_RNDN);
    }

private:
    mpfr_t x_, y_, z_;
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

/// A function with one or two results (sin and cos) per input.
struct function_under_test {
    const char* name;
    int results;
    const char* result_names[2];
    bool mirrored;  // inputs 0 .. 2^31 - 1 checked at x and -x: sin odd, cos even
    void (*ours)(float, float*);
    void (*in_double)(float, double*);  // the double approximations, for the near cases
    void (*reference)(mpfr_reference&, float, float*);
};

using ridizur::crmath::float_detail::expf_in_double;
using ridizur::crmath::float_detail::logf_in_double;
using ridizur::crmath::float_detail::sincosf_in_double;

const function_under_test functions[] = {
    {"logf",
     1,
     {"logf", ""},
     false,
     [](float x, float* r) { r[0] = ridizur::crmath::cr_logf(x); },
     [](float x, double* y) { y[0] = x > 0 && x < HUGE_VALF ? logf_in_double(x) : 0; },
     [](mpfr_reference& m, float x, float* r) { r[0] = m(mpfr_log, x); }},
    {"sincosf",
     2,
     {"sinf", "cosf"},
     true,
     [](float x, float* r) { ridizur::crmath::cr_sincosf(x, &r[0], &r[1]); },
     [](float x, double* y) {
         if (x < HUGE_VALF) sincosf_in_double(x, &y[0], &y[1]);
     },
     [](mpfr_reference& m, float x, float* r) { m.sin_cos(x, r); }},
    {"expf",
     1,
     {"expf", ""},
     false,
     [](float x, float* r) { r[0] = ridizur::crmath::cr_expf(x); },
     [](float x, double* y) { y[0] = x >= -104.0f && x <= 89.0f ? expf_in_double(x) : 0; },
     [](mpfr_reference& m, float x, float* r) { r[0] = m(mpfr_exp, x); }},
};

struct tally {
    std::uint64_t inputs = 0, mismatches[2] = {0, 0};
    std::vector<std::string> lines;  // the first mismatches and the near cases
};

/// Checks one input (and, mirrored, its negative); appends what it finds to t.
void check(const function_under_test& f, std::uint32_t bits, mpfr_reference& m, int near, tally& t) {
    const float x = float_of_bits(bits);
    float want[2], got[2];
    f.reference(m, x, want);
    char line[160];
    for (int side = 0; side < (f.mirrored ? 2 : 1); ++side) {
        const float xs = side == 0 ? x : -x;
        f.ours(xs, got);
        ++t.inputs;
        for (int k = 0; k < f.results; ++k) {
            const float expected = side == 1 && k == 0 ? -want[k] : want[k];  // sin(-x) = -sin(x)
            if (!same(got[k], expected) && ++t.mismatches[k] <= 100) {
                std::snprintf(line, sizeof line, "%s mismatch x=%a (0x%08" PRIx32 ") got %a want %a (0x%08" PRIx32 ")",
                              f.result_names[k], xs, bits_of(xs), got[k], expected, bits_of(expected));
                t.lines.emplace_back(line);
            }
        }
    }
    if (near == 0 || x != x) return;
    double y[2] = {0, 0};
    f.in_double(x, y);
    for (int k = 0; k < f.results; ++k) {
        const long long d = y[k] == 0 ? near + 1 : midpoint_distance(y[k]);
        if (d <= near && d >= -near) {
            std::snprintf(line, sizeof line, "%s near x=%a (0x%08" PRIx32 ") want 0x%08" PRIx32 " distance %lld",
                          f.result_names[k], x, bits, bits_of(want[k]), d);
            t.lines.emplace_back(line);
        }
    }
}

/// Runs f over its inputs in chunks taken by `threads` workers; returns the summed tally.
tally run(const function_under_test& f, unsigned threads, int near) {
    const std::uint64_t chunk = 1u << 16;
    const std::uint64_t count = f.mirrored ? std::uint64_t{1} << 31 : std::uint64_t{1} << 32;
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
                    check(f, static_cast<std::uint32_t>(i), m, near, t);
            std::lock_guard<std::mutex> lock(merge);
            total.inputs += t.inputs;
            for (int k = 0; k < 2; ++k) total.mismatches[k] += t.mismatches[k];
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
                std::fprintf(stderr, "usage: %s [-j THREADS] [--near N] [logf|sincosf|expf ...]\n", argv[0]);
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
        for (int k = 0; k < f->results; ++k) {
            std::printf("%s: %" PRIu64 " inputs, %" PRIu64 " mismatches, %.1f s\n", f->result_names[k], t.inputs,
                        t.mismatches[k], seconds);
            mismatches += t.mismatches[k];
        }
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %" PRIu64 " mismatches in all, %.1f s on %u threads\n", mismatches ? "FAILED" : "proved",
                mismatches, seconds, threads);
    return mismatches ? 1 : 0;
}
