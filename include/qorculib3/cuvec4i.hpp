/// \file
/// Four-component int vector cuvec4i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// int 4-vector: public components x, y, z, w, in this order; zero by default. Arithmetic is
/// component by component and wraps modulo 2^32; division truncates toward zero, and the two
/// quotients C++ leaves undefined are defined: x / 0 is 0 and -2147483648 / -1 is -2147483648.
/// Every index outside 0 .. 3 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec4i : detail::vec_base<cuvec4i, int, 4> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec4i, int, 4>(), "cuvec4i is 4 plain ints");

}  // namespace ridizur
