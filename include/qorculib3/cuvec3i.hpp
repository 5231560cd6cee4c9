/// \file
/// Three-component int vector cuvec3i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// int 3-vector: public components x, y, z, in this order; zero by default. Arithmetic is
/// component by component and wraps modulo 2^32; division truncates toward zero, and the two
/// quotients C++ leaves undefined are defined: x / 0 is 0 and -2147483648 / -1 is -2147483648.
/// Every index outside 0 .. 2 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec3i : detail::vec_base<cuvec3i, int, 3> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec3i, int, 3>(), "cuvec3i is 3 plain ints");

}  // namespace ridizur
