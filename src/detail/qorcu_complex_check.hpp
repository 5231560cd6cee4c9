// The arithmetic lines shared by the self-checks of cucomp128 and cucomp64 (host only).
#pragma once

#include "qorculib3/detail/qorcu_complex.hpp"

#include <cstdio>

namespace ridizur {
namespace cmp {
namespace detail {

// Prints a, b, their sum, difference, product and quotient, abs(a) and arg(a) in units of pi
// for a = 1 + 1i, b = 1 - 1i; the parts are widened to double for printing.
template <class T>
void print_complex_arithmetic_check() {
    using complex = basic_cucomp<T>;
    complex a, b, c;
    a = complex(1, 1);
    b = complex(1, -1);
    const auto print = [](const char* label, const complex& z) {
        std::printf("%s%1.4f + %1.4fi\n", label, static_cast<double>(z[0]), static_cast<double>(z[1]));
    };
    print("a=", a);
    print("b=", b);
    c = a + b;
    print("c=a+b: c=", c);
    c = a - b;
    print("c=a-b: c=", c);
    c = a * b;
    print("c=a*b: c=", c);
    c = a / b;
    print("c=a/b: c=", c);
    std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(cmp::abs(a))));
    std::printf("arg(a)=%1.4f pi\n", static_cast<float>(cmp::arg(a)) / pi);
}

}  // namespace detail
}  // namespace cmp
}  // namespace ridizur
