// Helpers for the vector, matrix and geometry suites: the type lists, element access by index,
// deterministic inputs that host loops and kernels both compute, and uniform names for the
// per-type geometry helpers so that one typed test serves every type.
#pragma once

#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace qorcu_test {

using all_vector_types =
    testing::Types<ridizur::cuvec2, ridizur::cuvec3, ridizur::cuvec4, ridizur::cuvec2f, ridizur::cuvec3f,
                   ridizur::cuvec4f, ridizur::cuvec2i, ridizur::cuvec3i, ridizur::cuvec4i>;
using real_vector_types = testing::Types<ridizur::cuvec2, ridizur::cuvec3, ridizur::cuvec4, ridizur::cuvec2f,
                                         ridizur::cuvec3f, ridizur::cuvec4f>;
using matrix_types = testing::Types<ridizur::cumat2, ridizur::cumat3, ridizur::cumat4, ridizur::cumat2f,
                                    ridizur::cumat3f, ridizur::cumat4f>;

template <class V>
using elem_of = std::remove_reference_t<decltype(V{}.x)>;
template <class V>
constexpr int size_of = sizeof(V) / sizeof(elem_of<V>);

template <class M>
using mat_elem_of = std::remove_reference_t<decltype(M{}.dat[0])>;
template <class M>
constexpr int mat_size_of = sizeof(M) == 4 * sizeof(mat_elem_of<M>)   ? 2
                            : sizeof(M) == 9 * sizeof(mat_elem_of<M>) ? 3
                                                                      : 4;
template <class M>
using vec_of = std::remove_reference_t<decltype(M{} * ridizur::detail::mat_vec_t<M>{})>;

/// A repeatable value for input number i, slot k: spread over several magnitudes and both signs;
/// for int the full range, so that the arithmetic wraps.
template <class E>
QORCU_HD inline E sample(int i, int k) {
    const unsigned h = (static_cast<unsigned>(i) * 2654435761u) ^ (static_cast<unsigned>(k + 1) * 40503u * 977u);
    const unsigned mixed = (h ^ (h >> 15)) * 2246822519u;
    if constexpr (std::is_same<E, int>::value) {
        return static_cast<int>(mixed ^ (mixed >> 13));
    } else {
        const E unit = static_cast<E>((mixed >> 8) % 20001u) / E(10000) - E(1);  // [-1, 1]
        const E scale[] = {E(1), E(1000), E(0.001), E(3.5)};
        return unit * scale[(mixed >> 3) % 4u];
    }
}

/// Vector number i of a repeatable sequence.
template <class V>
QORCU_HD inline V sample_vec(int i, int salt = 0) {
    V v;
    for (int k = 0; k < size_of<V>; ++k) v[k] = sample<elem_of<V>>(i, k + 8 * salt);
    return v;
}

/// Matrix number i of a repeatable sequence, elements in [-1, 1] plus `diag` on the diagonal
/// (diag of a few units makes it well conditioned).
template <class M>
QORCU_HD inline M sample_mat(int i, mat_elem_of<M> diag = 0) {
    using E = mat_elem_of<M>;
    constexpr int n = mat_size_of<M>;
    M m;
    for (int k = 0; k < n * n; ++k) {
        const E v = sample<E>(i, 100 + k);
        m.dat[k] = (v > E(1) || v < E(-1) ? v / E(1000) : v) + (k % (n + 1) == 0 ? diag : E(0));
    }
    return m;
}

}  // namespace qorcu_test
