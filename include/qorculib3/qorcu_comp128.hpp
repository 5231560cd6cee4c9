/// \file
/// Double-precision complex numbers cucomp128 and the complex elementary functions.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include "detail/qorcu_complex.hpp"

#include <type_traits>

namespace ridizur {
namespace cmp {

/// Complex number {re, im} in double precision, with arithmetic against complex and double
/// operands, the lexicographic order, predicates, arg/mag/abs/conj and exp, log, sin, cos, tan,
/// sinh, cosh, tanh, pow and csgn (see detail/qorcu_complex.hpp for the formulas and where they
/// differ from std::complex<double>). Host+GPU.
using cucomp128 = basic_cucomp<double>;

static_assert(sizeof(cucomp128) == 16 && alignof(cucomp128) == alignof(double), "cucomp128 is two doubles");
static_assert(std::is_trivially_copyable_v<cucomp128>, "cucomp128 copies as plain bytes");
static_assert(std::is_standard_layout_v<cucomp128>, "re is stored first, im second");

/// Prints the type sizes in bits and a + b, a - b, a * b, a / b, abs(a) and arg(a) / pi for
/// a = 1 + 1i, b = 1 - 1i. Host only.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace ridizur
