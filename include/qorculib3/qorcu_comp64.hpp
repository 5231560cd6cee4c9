/// \file
/// Single-precision complex numbers cucomp64.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include "detail/qorcu_complex.hpp"

#include <type_traits>

namespace ridizur {
namespace cmp {

/// Complex number {re, im} in single precision: the members, operators and elementary functions
/// of cucomp128 with float parts and float real operands, each operation rounded to float.
/// mag() overflows once a part passes about 1.84e19 and exp once re passes about 88.72; log's
/// angle is taken in double precision and rounded. Independent of cucomp128 (no conversions).
/// Host+GPU.
using cucomp64 = basic_cucomp<float>;

static_assert(sizeof(cucomp64) == 8 && alignof(cucomp64) == alignof(float), "cucomp64 is two floats");
static_assert(std::is_trivially_copyable_v<cucomp64>, "cucomp64 copies as plain bytes");
static_assert(std::is_standard_layout_v<cucomp64>, "re is stored first, im second");

/// Prints the type sizes in bits and a + b, a - b, a * b, a / b, abs(a) and arg(a) / pi for
/// a = 1 + 1i, b = 1 - 1i in single precision. Host only.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace ridizur
