// The cucomp64 self-check: type sizes and one line of each arithmetic operation.
#include "qorculib3/qorcu_comp64.hpp"

#include "detail/qorcu_complex_check.hpp"

#include <cstdio>

namespace ridizur {
namespace cmp {

void test_cucomp64_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));
    detail::print_complex_arithmetic_check<float>();
}

}  // namespace cmp
}  // namespace ridizur
