/// \file
/// Two-component double vector cuvec2, 2x2 double matrix cumat2 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// double 2-vector: public components x, y, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 1 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec2 : detail::vec_base<cuvec2, double, 2> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec2, double, 2>(), "cuvec2 is 2 plain doubles");

/// 2x2 double matrix, column-major in `dat` (element (i, j) is dat[i + 2*j]); zero by default.
/// The element constructor takes the 4 elements row by row, the pointer constructor copies
/// 4 in storage (column) order. Indices outside 0 .. 3 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat2 : detail::mat_base<cumat2, double, 2, cuvec2> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat2, double, 4>(), "cumat2 is 4 plain doubles");

/// Dot product, summed x first.
QORCU_HD inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) { return detail::dot(a, b); }
/// a.x b.y - a.y b.x: the z component of the 3-D cross product.
QORCU_HD inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) { return detail::cross2(a, b); }
/// Euclidean norm with a single-precision square root: the sum of squares is rounded to float,
/// so it overflows to +infinity above float range and underflows to 0 below it.
QORCU_HD inline double cuvec2_norm(const cuvec2& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec2 cuvec2_normalize(const cuvec2& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) { return detail::proj(a, b); }
/// Rotation by `angle` radians counterclockwise: rows (c, -s) and (s, c) (cosine and sine in single precision).
QORCU_HD inline cumat2 cumat2_rot_from_angle(const double& angle) { return detail::rot_from_angle<cumat2>(angle); }

/// Self-check of this module: it has nothing to check, prints nothing and returns. Host only.
void test_cuvec2_1();

}  // namespace ridizur
