/// \file
/// Three-component float vector cuvec3f, 3x3 float matrix cumat3f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// float 3-vector: public components x, y, z, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 2 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec3f : detail::vec_base<cuvec3f, float, 3> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec3f, float, 3>(), "cuvec3f is 3 plain floats");

/// 3x3 float matrix, column-major in `dat` (element (i, j) is dat[i + 3*j]); zero by default.
/// The element constructor takes the 9 elements row by row, the pointer constructor copies
/// 9 in storage (column) order. Indices outside 0 .. 8 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat3f : detail::mat_base<cumat3f, float, 3, cuvec3f> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat3f, float, 9>(), "cumat3f is 9 plain floats");

/// The 3x3 identity.
QORCU_HD inline cumat3f cumat3f_eye() { return detail::identity<cumat3f>(); }
/// The 3x3 zero matrix.
QORCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

/// Dot product, summed x first.
QORCU_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return detail::dot(a, b); }
/// The right-handed cross product: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
QORCU_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) { return detail::cross3(a, b); }
/// Euclidean norm.
QORCU_HD inline float cuvec3f_norm(const cuvec3f& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return detail::proj(a, b); }
/// The skew-symmetric matrix of v = (x, y, z): rows (0, z, -y), (-z, 0, x), (y, -x, 0).
QORCU_HD inline cumat3f hodge_dual(const cuvec3f& v) { return detail::hodge_of_vector<cumat3f>(v); }
/// ((m12 - m21) / 2, (m20 - m02) / 2, (m01 - m10) / 2); inverts the one above.
QORCU_HD inline cuvec3f hodge_dual(const cumat3f& m) { return detail::hodge_of_matrix(m); }
/// Rotation by -angle radians about the axis (clockwise seen from its tip; the opposite sense
/// to cumat2f_rot_from_angle); a zero axis gives the identity.
QORCU_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
    return detail::rotmat_from_axis<cumat3f>(axis, angle);
}

/// Self-check of this module: it has nothing to check, prints nothing and returns. Host only.
void test_cudavectf_logic1();

}  // namespace ridizur
