// The cucomp128 self-check: type sizes and one line of each arithmetic operation.
#include "qorculib3/qorcu_comp128.hpp"

#include "detail/qorcu_complex_check.hpp"

#include <complex>
#include <cstdio>

namespace ridizur {
namespace cmp {

void test_cucomp128_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
    std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
    detail::print_complex_arithmetic_check<double>();
}

}  // namespace cmp
}  // namespace ridizur
