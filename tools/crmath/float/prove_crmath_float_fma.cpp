// Proves the device pass's float evaluations of cr_logf, cr_sincosf and cr_expf
// (qorcu_crmath_float_fma.hpp) correctly rounded: over every input they take (every positive finite
// float for logf, every float in [0, 2^16) for sin and cos, in [-87, 88.5] for exp), each result they accept must have the bits of the double
// evaluation, which the MPFR proof beside this one proved correctly rounded. Inputs they pass on
// to the double evaluation are counted. Built with fused multiply-adds in hardware (-mfma where
// the compiler has it), on all cores. Exits 1 on any mismatch.
//
//   qorcu_prove_crmath_float_fma [-j THREADS] [logf|sincosf|expf ...]
#include <qorculib3/qorcu_crmath.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fd = ridizur::crmath::float_detail;

struct tally {
    std::uint64_t inputs = 0, deferred = 0, mismatches = 0;
    std::vector<std::string> lines;  // the first mismatches
};

void mismatch(tally& t, const char* name, float x, float got, float want) {
    if (++t.mismatches > 100) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s mismatch x=%a (0x%08" PRIx32 ") got %a want %a", name, x, fd::bits_of(x), got,
                  want);
    t.lines.emplace_back(line);
}

void check_logf(float x, tally& t) {
    float y;
    ++t.inputs;
    if (!fd::logf_in_float(x, &y)) {
        ++t.deferred;
        return;
    }
    const float want = fd::logf_by_double(x);
    if (fd::bits_of(y) != fd::bits_of(want)) mismatch(t, "logf", x, y, want);
}

void check_sincosf(float x, tally& t) {
    float s, c;
    ++t.inputs;
    if (!fd::sincosf_in_float(x, &s, &c)) {
        ++t.deferred;
        return;
    }
    const fd::sin_cos want = fd::sincosf_by_double(x);
    if (fd::bits_of(s) != fd::bits_of(want.sin)) mismatch(t, "sinf", x, s, want.sin);
    if (fd::bits_of(c) != fd::bits_of(want.cos)) mismatch(t, "cosf", x, c, want.cos);
}

void check_expf(float x, tally& t) {
    if (!(x >= fd::expf_float_low && x <= fd::expf_float_high)) return;
    float y;
    ++t.inputs;
    if (!fd::expf_in_float(x, &y)) {
        ++t.deferred;
        return;
    }
    const float want = fd::expf_by_double(x);
    if (fd::bits_of(y) != fd::bits_of(want)) mismatch(t, "expf", x, y, want);
}

struct function_under_test {
    const char* name;
    std::uint64_t first, end;  // input bit patterns [first, end)
    void (*check)(float, tally&);
};

const function_under_test functions[] = {
    {"logf", 0x00000001u, 0x7f800000u, check_logf},
    {"sincosf", 0x00000000u, fd::bits_of(fd::sincosf_small_limit), check_sincosf},
    {"expf", 0x00000000u, std::uint64_t{1} << 32, check_expf},  // the domain's inputs only
};

/// Runs f over its inputs in chunks taken by `threads` workers; returns the summed tally.
tally run(const function_under_test& f, unsigned threads) {
    const std::uint64_t chunk = 1u << 16;
    std::atomic<std::uint64_t> next{f.first};
    std::mutex merge;
    tally total;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back([&] {
            tally t;
            for (std::uint64_t start; (start = next.fetch_add(chunk)) < f.end;)
                for (std::uint64_t i = start; i < std::min(start + chunk, f.end); ++i)
                    f.check(fd::float_of_bits(static_cast<std::uint32_t>(i)), t);
            std::lock_guard<std::mutex> lock(merge);
            total.inputs += t.inputs;
            total.deferred += t.deferred;
            total.mismatches += t.mismatches;
            total.lines.insert(total.lines.end(), t.lines.begin(), t.lines.end());
        });
    for (std::thread& w : workers) w.join();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<const function_under_test*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const function_under_test* found = nullptr;
        for (const function_under_test& f : functions)
            if (arg == f.name) found = &f;
        if (arg == "-j" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (found) {
            chosen.push_back(found);
        } else {
            std::fprintf(stderr, "usage: %s [-j THREADS] [logf|sincosf|expf ...]\n", argv[0]);
            return 2;
        }
    }
    if (chosen.empty())
        for (const function_under_test& f : functions) chosen.push_back(&f);
    std::uint64_t mismatches = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const function_under_test* f : chosen) {
        const auto t0 = std::chrono::steady_clock::now();
        const tally t = run(*f, threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const std::string& line : t.lines) std::printf("%s\n", line.c_str());
        std::printf("%s: %" PRIu64 " inputs, %" PRIu64 " to the double evaluation, %" PRIu64 " mismatches, %.1f s\n",
                    f->name, t.inputs, t.deferred, t.mismatches, seconds);
        std::fflush(stdout);
        mismatches += t.mismatches;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %" PRIu64 " mismatches in all, %.1f s on %u threads\n", mismatches ? "FAILED" : "proved",
                mismatches, seconds, threads);
    return mismatches ? 1 : 0;
}
