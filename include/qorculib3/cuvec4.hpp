/// \file
/// Four-component double vector cuvec4, 4x4 double matrix cumat4 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// double 4-vector: public components x, y, z, w, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 3 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec4 : detail::vec_base<cuvec4, double, 4> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec4, double, 4>(), "cuvec4 is 4 plain doubles");
// In kernels: cuvec4 is aligned as a double (the layout the library defines), so a kernel reads
// an array of them with four 64-bit loads where a 16-byte aligned pair of doubles would take two
// 128-bit loads.

/// 4x4 double matrix, column-major in `dat` (element (i, j) is dat[i + 4*j]); zero by default.
/// The element constructor takes the 16 elements row by row, the pointer constructor copies
/// 16 in storage (column) order. Indices outside 0 .. 15 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat4 : detail::mat_base<cumat4, double, 4, cuvec4> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat4, double, 16>(), "cumat4 is 16 plain doubles");
// In kernels: inverse() takes 76 to 94 registers per thread (nvcc 13, sm_75 to sm_120, measured
// in a kernel that only inverts, in whole-program and relocatable builds alike), so a kernel
// calling it launches in blocks of up to 512 threads, the library's default. Blocks of 1024 need
// QORCU_MAX_BLOCK_THREADS(1024) on the kernel, which holds it to 64 registers at 64 to 144 bytes
// of spills per thread.

// The 4-vector helpers take non-const references (their declared signatures); none of them
// modifies its operands.

/// Dot product, summed x first.
QORCU_HD inline double cuvec4_dot(cuvec4& a, cuvec4& b) { return detail::dot(a, b); }
/// Euclidean norm with a single-precision square root: the sum of squares is rounded to float,
/// so it overflows to +infinity above float range and underflows to 0 below it.
QORCU_HD inline double cuvec4_norm(cuvec4& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec4 cuvec4_normalize(cuvec4& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b) { return detail::proj(a, b); }

}  // namespace ridizur
