/// \file
/// Four-component float vector cuvec4f, 4x4 float matrix cumat4f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// float 4-vector: public components x, y, z, w, in this order; zero by default. Arithmetic is
/// IEEE, component by component; every index outside 0 .. 3 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec4f : detail::vec_base<cuvec4f, float, 4> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec4f, float, 4>(), "cuvec4f is 4 plain floats");
// In kernels: cuvec4f is aligned as a float (the layout the library defines), so a kernel reads
// an array of them with four 32-bit loads where float4 takes one 128-bit load. Where the array
// starts 16-byte aligned (as cudaMalloc's blocks do), load through float4 and construct from it.

/// 4x4 float matrix, column-major in `dat` (element (i, j) is dat[i + 4*j]); zero by default.
/// The element constructor takes the 16 elements row by row, the pointer constructor copies
/// 16 in storage (column) order. Indices outside 0 .. 15 reach dat[0]. Host+GPU.
/// Members and operators: see \ref matrix_members.
struct cumat4f : detail::mat_base<cumat4f, float, 4, cuvec4f> {
    using mat_base::mat_base;
};
static_assert(detail::plain_layout<cumat4f, float, 16>(), "cumat4f is 16 plain floats");
// In kernels: inverse() takes 47 to 60 registers per thread (nvcc 13, sm_75 to sm_120, measured
// in a kernel that only inverts, in whole-program and relocatable builds alike), so a kernel
// calling it launches in blocks of any size up to 1024 threads.

// The 4-vector helpers take non-const references (their declared signatures); none of them
// modifies its operands.

/// Dot product, summed x first.
QORCU_HD inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return detail::dot(a, b); }
/// Euclidean norm.
QORCU_HD inline float cuvec4f_norm(cuvec4f& v) { return detail::norm(v); }
/// v divided by its norm; the zero vector when the norm is 0, NaN or +infinity (finite v).
QORCU_HD inline cuvec4f cuvec4f_normalize(cuvec4f& v) { return detail::normalize(v); }
/// The component of a along b; the zero vector when b normalises to zero.
QORCU_HD inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return detail::proj(a, b); }

}  // namespace ridizur
