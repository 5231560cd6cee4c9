/// \file
/// Two-component int vector cuvec2i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/cuvec_impl.hpp"

namespace ridizur {

/// int 2-vector: public components x, y, in this order; zero by default. Arithmetic is
/// component by component and wraps modulo 2^32; division truncates toward zero, and the two
/// quotients C++ leaves undefined are defined: x / 0 is 0 and -2147483648 / -1 is -2147483648.
/// Every index outside 0 .. 1 reaches x. Host+GPU.
/// Members and operators: see \ref vector_members.
struct cuvec2i : detail::vec_base<cuvec2i, int, 2> {
    using vec_base::vec_base;
};
static_assert(detail::plain_layout<cuvec2i, int, 2>(), "cuvec2i is 2 plain ints");

}  // namespace ridizur
