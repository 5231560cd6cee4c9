/// \file
/// Three-component double vector cuvec3, 3x3 double matrix cumat3 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// double 3-vector: public components x, y, z, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 2 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec3 : detail::vec_base<cuvec3, double, 3> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec3, double, 3>(), "cuvec3 is 3 plain doubles");

/// 3x3 double matrix, column-major in `dat` (element (i, j) is dat[i + 3*j]); zero by default.
/// The element constructor takes the 9 elements row by row, the pointer constructor copies
/// 9 in storage (column) order. Indices outside 0 .. 8 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat3 : detail::mat_base<cumat3, double, 3, cuvec3> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat3, double, 9>(), "cumat3 is 9 plain doubles");

/// The 3x3 identity.
QORCU_HD inline cumat3 cumat3_eye() { return detail::identity<cumat3>(); }
/// The 3x3 zero matrix.
QORCU_HD inline cumat3 cumat3_zeros() { return cumat3(); }

/// Dot product, summed x first.
QORCU_HD inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) { return detail::dot(a, b); }
/// The right-handed cross product: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
QORCU_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) { return detail::cross3(a, b); }
/// Euclidean norm with a single-precision square root: the sum of squares is rounded to float,
/// so it overflows to +infinity above float range and underflows to 0 below it.
QORCU_HD inline double cuvec3_norm(const cuvec3& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec3 cuvec3_normalize(const cuvec3& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) { return detail::proj(a, b); }
/// The skew-symmetric matrix of v = (x, y, z): rows (0, z, -y), (-z, 0, x), (y, -x, 0).
QORCU_HD inline cumat3 hodge_dual(const cuvec3& v) { return detail::hodge_of_vector<cumat3>(v); }
/// ((m12 - m21) / 2, (m20 - m02) / 2, (m01 - m10) / 2); inverts the one above.
QORCU_HD inline cuvec3 hodge_dual(const cumat3& m) { return detail::hodge_of_matrix(m); }
/// Rotation by -angle radians about the axis (clockwise seen from its tip; the opposite sense
/// to cumat2_rot_from_angle); a zero axis gives the identity. Sine and cosine in single precision.
QORCU_HD inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle) {
    return detail::rotmat_from_axis<cumat3>(axis, angle);
}

/// Self-check of this module: it has nothing to check, prints nothing and returns. Host only.
void test_cudavect_logic1();

}  // namespace ridizur
