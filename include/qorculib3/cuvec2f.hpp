/// \file
/// Two-component float vector cuvec2f, 2x2 float matrix cumat2f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// float 2-vector: public components x, y, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 1 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec2f : detail::vec_base<cuvec2f, float, 2> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec2f, float, 2>(), "cuvec2f is 2 plain floats");

/// 2x2 float matrix, column-major in `dat` (element (i, j) is dat[i + 2*j]); zero by default.
/// The element constructor takes the 4 elements row by row, the pointer constructor copies
/// 4 in storage (column) order. Indices outside 0 .. 3 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat2f : detail::mat_base<cumat2f, float, 2, cuvec2f> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat2f, float, 4>(), "cumat2f is 4 plain floats");

/// Dot product, summed x first.
QORCU_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return detail::dot(a, b); }
/// a.x b.y - a.y b.x: the z component of the 3-D cross product.
QORCU_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return detail::cross2(a, b); }
/// Euclidean norm.
QORCU_HD inline float cuvec2f_norm(const cuvec2f& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return detail::proj(a, b); }
/// Rotation by `angle` radians counterclockwise: rows (c, -s) and (s, c).
QORCU_HD inline cumat2f cumat2f_rot_from_angle(const float& angle) { return detail::rot_from_angle<cumat2f>(angle); }

/// Self-check of this module: it has nothing to check, prints nothing and returns. Host only.
void test_cuvec2f_1();

}  // namespace ridizur
