// Prints the constants of qorcu_crmath_double.hpp from MPFR: each coefficient as a double-double
// {hi, lo} (hi the rounding of the exact value, lo that of the rest), and the splits of log(2) and
// pi/2 into parts of given widths for the argument reductions.
#include <mpfr.h>

#include <cstdio>
#include <string>

namespace {

constexpr mpfr_prec_t working = 1000;

void print_dd(const std::string& name, const mpfr_t v) {
    mpfr_t rest;
    mpfr_init2(rest, working);
    const double hi = mpfr_get_d(v, MPFR_RNDN);
    mpfr_sub_d(rest, v, hi, MPFR_RNDN);
    std::printf("%-14s {%a, %a}\n", name.c_str(), hi, mpfr_get_d(rest, MPFR_RNDN));
    mpfr_clear(rest);
}

/// v as a sum of parts of the given widths in bits, each the rounding of what the others leave.
void print_parts(const std::string& name, const mpfr_t v, std::initializer_list<mpfr_prec_t> widths) {
    mpfr_t rest, part;
    mpfr_init2(rest, working);
    mpfr_init2(part, 53);
    mpfr_set(rest, v, MPFR_RNDN);
    std::printf("%-14s", name.c_str());
    for (mpfr_prec_t w : widths) {
        mpfr_set_prec(part, w);
        mpfr_set(part, rest, MPFR_RNDN);
        std::printf(" %a", mpfr_get_d(part, MPFR_RNDN));
        mpfr_sub(rest, rest, part, MPFR_RNDN);
    }
    std::printf("\n");
    mpfr_clear(rest);
    mpfr_clear(part);
}

}  // namespace

int main() {
    mpfr_t v, w;
    mpfr_init2(v, working);
    mpfr_init2(w, working);
    for (unsigned n = 0; n <= 25; ++n) {  // exp, sin and cos: 1/n!
        mpfr_fac_ui(w, n, MPFR_RNDN);
        mpfr_ui_div(v, 1, w, MPFR_RNDN);
        print_dd("1/" + std::to_string(n) + "!", v);
    }
    for (unsigned j = 0; j <= 18; ++j) {  // log: 1/(2j + 1)
        mpfr_set_ui(v, 1, MPFR_RNDN);
        mpfr_div_ui(v, v, 2 * j + 1, MPFR_RNDN);
        print_dd("1/" + std::to_string(2 * j + 1), v);
    }
    // log's table: for the 7 leading fraction bits i of m in [1, 2), r = 1/c rounded (c = 1, 2 at
    // the ends, else the interval's middle) and -log(r) as a double-double, less log(2) from
    // i = 53 on, where log takes m/2 and one more log(2).
    mpfr_t r;
    mpfr_init2(r, 53);
    std::printf("log table {r, -log(r) hi, lo}\n");
    for (unsigned i = 0; i < 128; ++i) {
        const double c = i == 0 ? 1.0 : i == 127 ? 2.0 : 1.0 + (i + 0.5) / 128;
        mpfr_set_d(w, c, MPFR_RNDN);
        mpfr_ui_div(r, 1, w, MPFR_RNDN);
        mpfr_log(v, r, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        if (i >= 53) {
            mpfr_const_log2(w, MPFR_RNDN);
            mpfr_sub(v, v, w, MPFR_RNDN);
        }
        const double hi = mpfr_get_d(v, MPFR_RNDN);
        mpfr_sub_d(w, v, hi, MPFR_RNDN);
        std::printf("{%a, %a, %a},\n", mpfr_get_d(r, MPFR_RNDN), hi, mpfr_get_d(w, MPFR_RNDN));
    }
    mpfr_clear(r);
    std::printf("exp table 2^(j/64) {hi, lo}\n");
    for (unsigned j = 0; j < 64; ++j) {
        mpfr_set_ui(w, j, MPFR_RNDN);
        mpfr_div_ui(w, w, 64, MPFR_RNDN);
        mpfr_exp2(v, w, MPFR_RNDN);
        const double hi = mpfr_get_d(v, MPFR_RNDN);
        mpfr_sub_d(w, v, hi, MPFR_RNDN);
        std::printf("{%a, %a},\n", hi, mpfr_get_d(w, MPFR_RNDN));
    }
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_div_ui(w, v, 64, MPFR_RNDN);
    print_parts("log2/64 36+53+53", w, {36, 53, 53});
    mpfr_ui_div(w, 64, v, MPFR_RNDN);
    std::printf("%-14s %a\n", "64/log2", mpfr_get_d(w, MPFR_RNDN));
    mpfr_const_log2(v, MPFR_RNDN);
    print_dd("log2", v);
    print_parts("log2 42+53+53", v, {42, 53, 53});
    mpfr_ui_div(w, 1, v, MPFR_RNDN);
    std::printf("%-14s %a\n", "1/log2", mpfr_get_d(w, MPFR_RNDN));
    mpfr_const_pi(v, MPFR_RNDN);
    print_dd("pi", v);
    mpfr_div_2ui(w, v, 1, MPFR_RNDN);
    print_parts("pi/2 31+31+53+53", w, {31, 31, 53, 53});
    mpfr_ui_div(w, 2, v, MPFR_RNDN);
    std::printf("%-14s %a\n", "2/pi", mpfr_get_d(w, MPFR_RNDN));
    mpfr_clear(v);
    mpfr_clear(w);
    return 0;
}
