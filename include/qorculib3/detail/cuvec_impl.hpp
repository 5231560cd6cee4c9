/// \file
/// The one implementation behind the nine vector types (cuvec2 ... cuvec4i), the six matrix types
/// (cumat2 ... cumat4f) and their geometry helpers: every operation is written once here, over the
/// element type and the size, and the public headers name the types and functions on top of it.
/// Everything is host+GPU and inline, so callers' loops and kernels reduce it to straight-line
/// arithmetic.
#pragma once

#include "../qorcu_constants.hpp"
#include "../qorcu_gpu.hpp"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

/// 1 where host code divides a float vector by a scalar in one packed SSE division: where float
/// arithmetic is SSE arithmetic already (x86-64, where SSE is baseline), so that the packed
/// division rounds as the scalar one; 0 in device code and elsewhere.
#if !QORCU_DEVICE_PASS && defined(__SSE_MATH__)
#define QORCU_PACKED_FLOAT_DIVISION 1
#include <xmmintrin.h>
#else
#define QORCU_PACKED_FLOAT_DIVISION 0
#endif

namespace ridizur {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Element arithmetic

enum class elem_op { add, sub, mul, div };

/// int operations wrap modulo 2^32: they run in unsigned arithmetic, where overflow is defined,
/// and convert back (two's complement on every compiler we build with).
QORCU_HD inline int wrap_to_int(const unsigned& u) { return static_cast<int>(u); }

/// Truncating int quotient, with defined results where C++ has none: x / 0 is 0, and
/// -2147483648 / -1 wraps to -2147483648 (as the negation of -2147483648 does).
QORCU_HD inline int int_quotient(const int& a, const int& b) {
    if (b == 0) return 0;
    if (b == -1) return wrap_to_int(0u - static_cast<unsigned>(a));
    return a / b;
}

/// a `O` b in the element type: IEEE arithmetic for float and double; for int the wrapping
/// arithmetic and the quotient above.
template <elem_op O, class E>
QORCU_HD inline E apply_op(const E& a, const E& b) {
    if constexpr (std::is_same<E, int>::value && O == elem_op::div) {
        return int_quotient(a, b);
    } else if constexpr (std::is_same<E, int>::value) {
        const unsigned ua = static_cast<unsigned>(a), ub = static_cast<unsigned>(b);
        if constexpr (O == elem_op::add)
            return wrap_to_int(ua + ub);
        else if constexpr (O == elem_op::sub)
            return wrap_to_int(ua - ub);
        else
            return wrap_to_int(ua * ub);
    } else {
        if constexpr (O == elem_op::add)
            return a + b;
        else if constexpr (O == elem_op::sub)
            return a - b;
        else if constexpr (O == elem_op::mul)
            return a * b;
        else
            return a / b;
    }
}

/// -a: the sign flipped for float and double (so -0 for 0), wrapping for int.
template <class E>
QORCU_HD inline E negate(const E& a) {
    if constexpr (std::is_same<E, int>::value)
        return wrap_to_int(0u - static_cast<unsigned>(a));
    else
        return -a;
}

/// The float square root, sine and cosine, whatever the element type: a double operand is rounded
/// to float and the float result widened back, so the double forms carry single precision.
template <class E>
QORCU_HD inline E single_sqrt(const E& a) {
    return static_cast<E>(::sqrtf(static_cast<float>(a)));
}
template <class E>
QORCU_HD inline E single_sin(const E& a) {
    return static_cast<E>(::sinf(static_cast<float>(a)));
}
template <class E>
QORCU_HD inline E single_cos(const E& a) {
    return static_cast<E>(::cosf(static_cast<float>(a)));
}

/// `const E&` for each index of a pack: spells out a parameter list of N times const E&.
template <class E, std::size_t>
struct elem_arg {
    using type = const E&;
};

// ---------------------------------------------------------------------------------------------
// What the types are made of

template <class V, class E, int N, class Seq = std::make_index_sequence<N>>
struct vec_base;
template <class M, class E, int N, class V, class Seq = std::make_index_sequence<static_cast<std::size_t>(N* N)>>
struct mat_base;

template <class E, int N>
struct vec_shape {
    using elem = E;
    static constexpr int size = N;
    using seq = std::make_index_sequence<N>;
};
template <class V, class E, int N, class S>
vec_shape<E, N> vec_shape_of(const vec_base<V, E, N, S>*);  // declared only: for decltype
/// Element type and size of a vector type; no type for anything else.
template <class V>
using vec_shape_t = decltype(vec_shape_of(static_cast<const V*>(nullptr)));
template <class V>
using vec_elem_t = typename vec_shape_t<V>::elem;

template <class E, int N, class V>
struct mat_shape {
    using elem = E;
    static constexpr int size = N;
    using vec = V;
    using seq = std::make_index_sequence<static_cast<std::size_t>(N* N)>;
};
template <class M, class E, int N, class V, class S>
mat_shape<E, N, V> mat_shape_of(const mat_base<M, E, N, V, S>*);  // declared only: for decltype
/// Element type, size and vector type of a matrix type; no type for anything else.
template <class M>
using mat_shape_t = decltype(mat_shape_of(static_cast<const M*>(nullptr)));
template <class M>
using mat_elem_t = typename mat_shape_t<M>::elem;
template <class M>
using mat_vec_t = typename mat_shape_t<M>::vec;

/// The element type of any vector or matrix type; no type for anything else.
template <class V, class E, int N, class S>
E value_elem_of(const vec_base<V, E, N, S>*);  // declared only: for decltype
template <class M, class E, int N, class V, class S>
E value_elem_of(const mat_base<M, E, N, V, S>*);
template <class T>
using value_elem_t = decltype(value_elem_of(static_cast<const T*>(nullptr)));

template <class T, class = void>
struct is_vec : std::false_type {};
template <class T>
struct is_vec<T, std::void_t<vec_shape_t<T>>> : std::true_type {};
template <class T, class = void>
struct is_mat : std::false_type {};
template <class T>
struct is_mat<T, std::void_t<mat_shape_t<T>>> : std::true_type {};

// ---------------------------------------------------------------------------------------------
// Vectors

/// The components, public and in memory order: x, y (, z (, w)).
template <class E, int N>
struct vec_fields;
template <class E>
struct vec_fields<E, 2> {
    E x, y;
};
template <class E>
struct vec_fields<E, 3> {
    E x, y, z;
};
template <class E>
struct vec_fields<E, 4> {
    E x, y, z, w;
};

/// Component K of a vector (0 is x, 1 is y, 2 is z, 3 is w).
template <std::size_t K, class V>
QORCU_HD inline auto& comp(V& v) {
    if constexpr (K == 0)
        return v.x;
    else if constexpr (K == 1)
        return v.y;
    else if constexpr (K == 2)
        return v.z;
    else
        return v.w;
}

/// Component i for i = 0 .. N-1; every other index, negative or too large, reaches x.
template <int N, class V>
QORCU_HD inline auto& comp_at(V& v, const int& i) {
    // A component the type lacks falls through to the next case and on to x.
    switch (i) {
    case 1: return v.y;
    case 2:
        if constexpr (N > 2) return v.z;
        [[fallthrough]];
    case 3:
        if constexpr (N > 3) return v.w;
        [[fallthrough]];
    case 0:
    default: return v.x;
    }
}

/// Component K of a vector operand; a scalar operand stands for every component.
template <std::size_t K, class T>
QORCU_HD inline const auto& vec_operand(const T& t) {
    if constexpr (is_vec<T>::value)
        return comp<K>(t);
    else
        return t;
}

/// a `O` b component by component, either operand a vector of type V or a scalar.
template <elem_op O, class V, class A, class B, std::size_t... K>
QORCU_HD inline V vec_zip(const A& a, const B& b, std::index_sequence<K...>) {
    return V{apply_op<O, vec_elem_t<V>>(vec_operand<K>(a), vec_operand<K>(b))...};
}
template <elem_op O, class V, class A, class B>
QORCU_HD inline V vec_zip(const A& a, const B& b) {
    return vec_zip<O, V>(a, b, typename vec_shape_t<V>::seq{});
}

template <class V, std::size_t... K>
QORCU_HD inline V vec_negated(const V& v, std::index_sequence<K...>) {
    return V{negate(comp<K>(v))...};
}

/// Sum of the component products, x first, left to right.
template <class V, std::size_t... K>
QORCU_HD inline vec_elem_t<V> vec_dot(const V& a, const V& b, std::index_sequence<K...>) {
    return (... + (comp<K>(a) * comp<K>(b)));
}

/// The vector base: components, constructors and member operators of a vector type V with N
/// components of type E. V derives from it and inherits its constructors.
template <class V, class E, int N, std::size_t... K>
struct vec_base<V, E, N, std::index_sequence<K...>> : vec_fields<E, N> {
    QORCU_HD vec_base() : vec_fields<E, N>{} {}
    QORCU_HD vec_base(typename elem_arg<E, K>::type... c) : vec_fields<E, N>{c...} {}

    QORCU_HD E& operator[](const int& i) { return comp_at<N>(*this, i); }
    QORCU_HD const E& operator[](const int& i) const { return comp_at<N>(*this, i); }

    QORCU_HD V operator+(const V& b) const { return vec_zip<elem_op::add, V>(self(), b); }
    QORCU_HD V operator-(const V& b) const { return vec_zip<elem_op::sub, V>(self(), b); }
    QORCU_HD V operator*(const V& b) const { return vec_zip<elem_op::mul, V>(self(), b); }
    QORCU_HD V operator/(const V& b) const { return vec_zip<elem_op::div, V>(self(), b); }
    QORCU_HD V& operator+=(const V& b) { return self() = vec_zip<elem_op::add, V>(self(), b); }
    QORCU_HD V& operator-=(const V& b) { return self() = vec_zip<elem_op::sub, V>(self(), b); }
    QORCU_HD V& operator*=(const E& s) { return self() = vec_zip<elem_op::mul, V>(self(), s); }
    QORCU_HD V& operator/=(const E& s) { return self() = vec_zip<elem_op::div, V>(self(), s); }

private:
    QORCU_HD V& self() { return static_cast<V&>(*this); }
    QORCU_HD const V& self() const { return static_cast<const V&>(*this); }
};

// ---------------------------------------------------------------------------------------------
// Matrices

/// Element (i, j) without the index rule, for indices known to be in range.
template <class M>
QORCU_HD inline const auto& el(const M& m, int i, int j) {
    return m.dat[i + mat_shape_t<M>::size * j];
}

/// Storage slot of the linear index k: k itself for 0 <= k < n, else 0.
QORCU_HD inline int mat_slot(long long k, int n) { return k >= 0 && k < n ? static_cast<int>(k) : 0; }

/// Element k of a matrix operand; a scalar operand stands for every element.
template <class T>
QORCU_HD inline const auto& mat_operand(const T& t, int k) {
    if constexpr (is_mat<T>::value)
        return t.dat[k];
    else
        return t;
}

/// a `O` b element by element, either operand a matrix of type M or a scalar.
template <elem_op O, class M, class A, class B>
QORCU_HD inline M mat_zip(const A& a, const B& b) {
    constexpr int n = mat_shape_t<M>::size;
    M r;
    for (int k = 0; k < n * n; ++k) r.dat[k] = apply_op<O, mat_elem_t<M>>(mat_operand(a, k), mat_operand(b, k));
    return r;
}

template <class M>
QORCU_HD inline M mat_negated(const M& m) {
    constexpr int n = mat_shape_t<M>::size;
    M r;
    for (int k = 0; k < n * n; ++k) r.dat[k] = negate(m.dat[k]);
    return r;
}

// Sums of products run over the summation index in increasing order, starting from the first
// product (starting from 0 would turn a -0 sum into +0).

/// a * b: element (i, j) is the sum over k of a(i, k) * b(k, j).
template <class M>
QORCU_HD inline M mat_product(const M& a, const M& b) {
    constexpr int n = mat_shape_t<M>::size;
    M r;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            mat_elem_t<M> s = el(a, i, 0) * el(b, 0, j);
            for (int k = 1; k < n; ++k) s = s + el(a, i, k) * el(b, k, j);
            r.dat[i + n * j] = s;
        }
    return r;
}

/// m times the column vector v: component i is the sum over j of m(i, j) * v[j].
template <class M>
QORCU_HD inline mat_vec_t<M> mat_times_column(const M& m, const mat_vec_t<M>& v) {
    constexpr int n = mat_shape_t<M>::size;
    mat_vec_t<M> r;
    for (int i = 0; i < n; ++i) {
        mat_elem_t<M> s = el(m, i, 0) * v[0];
        for (int j = 1; j < n; ++j) s = s + el(m, i, j) * v[j];
        r[i] = s;
    }
    return r;
}

/// The row vector v times m: component j is the sum over i of v[i] * m(i, j).
template <class M>
QORCU_HD inline mat_vec_t<M> mat_row_times(const mat_vec_t<M>& v, const M& m) {
    constexpr int n = mat_shape_t<M>::size;
    mat_vec_t<M> r;
    for (int j = 0; j < n; ++j) {
        mat_elem_t<M> s = v[0] * el(m, 0, j);
        for (int i = 1; i < n; ++i) s = s + v[i] * el(m, i, j);
        r[j] = s;
    }
    return r;
}

template <class M>
QORCU_HD inline M mat_transposed(const M& m) {
    constexpr int n = mat_shape_t<M>::size;
    M t;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) t.dat[i + n * j] = m.dat[j + n * i];
    return t;
}

/// The six triple products of the rule of Sarrus on the 3x3 array a, each formed as
/// (a[0][.] * a[1][.]) * a[2][.]: a00 a11 a22, a01 a12 a20, a02 a10 a21 (added), then a02 a11 a20,
/// a00 a12 a21, a01 a10 a22 (subtracted). The elements may be scalars or lanes of several arrays.
template <class T>
struct sarrus_products {
    T t[6];
};
template <class T>
QORCU_HD inline sarrus_products<T> sarrus_products_of(const T (&a)[3][3]) {
    return {{a[0][0] * a[1][1] * a[2][2], a[0][1] * a[1][2] * a[2][0], a[0][2] * a[1][0] * a[2][1],
             a[0][2] * a[1][1] * a[2][0], a[0][0] * a[1][2] * a[2][1], a[0][1] * a[1][0] * a[2][2]}};
}
/// The determinant from them, summed left to right: t0 + t1 + t2 - t3 - t4 - t5.
template <class T>
QORCU_HD inline T sarrus_sum(const sarrus_products<T>& p) {
    return p.t[0] + p.t[1] + p.t[2] - p.t[3] - p.t[4] - p.t[5];
}
/// Which of the six is a[0][j0] a[1][j1] a[2][j2]: the three cyclic orders first.
QORCU_HD constexpr int sarrus_index(int j0, int j1) { return j1 == (j0 + 1) % 3 ? j0 : 3 + (j0 + 1) % 3; }

/// One term of the 4x4 determinant: P holds the permutation s0 s1 s2 s3 as the decimal digits of
/// an int (0321 is written 321: a leading 0 would make it octal).
template <int P>
struct perm4 {
    static constexpr int s0 = P / 1000, s1 = P / 100 % 10, s2 = P / 10 % 10, s3 = P % 10;
    static_assert(P <= 3210 && s0 + s1 + s2 + s3 == 6 && s0 * s1 * s2 * s3 == 0 && s0 != s1 && s0 != s2 && s0 != s3 &&
                      s1 != s2 && s1 != s3 && s2 != s3,
                  "a term must be a permutation of 0, 1, 2, 3");
    static constexpr bool odd = ((s0 > s1) + (s0 > s2) + (s0 > s3) + (s1 > s2) + (s1 > s3) + (s2 > s3)) % 2 == 1;
};
/// d with the signed terms added left to right, in the order given; product(perm4<P>{}) is the
/// unsigned term m0s0 m1s1 m2s2 m3s3, formed left to right.
template <int... P, class E, class Product>
QORCU_HD inline E det4_add(E d, const Product& product) {
    ((d = perm4<P>::odd ? d - product(perm4<P>{}) : d + product(perm4<P>{})), ...);
    return d;
}
/// The six terms of the 4x4 determinant with s3 = S3, in their order in the sum.
template <int S3>
struct det4_group;
template <>
struct det4_group<0> {
    template <class E, class Product>
    QORCU_HD static E add(E d, const Product& p) {
        return det4_add<2310, 3120, 1320, 2130, 1230>(d, p);
    }
    /// The first term of the whole sum, which starts it.
    template <class Product>
    QORCU_HD static auto first(const Product& p) -> decltype(p(perm4<3210>{})) {
        return perm4<3210>::odd ? -p(perm4<3210>{}) : p(perm4<3210>{});
    }
};
template <>
struct det4_group<1> {
    template <class E, class Product>
    QORCU_HD static E add(E d, const Product& p) {
        return det4_add<3201, 2301, 3021, 321, 2031, 231>(d, p);
    }
};
template <>
struct det4_group<2> {
    template <class E, class Product>
    QORCU_HD static E add(E d, const Product& p) {
        return det4_add<3102, 1302, 3012, 312, 1032, 132>(d, p);
    }
};
template <>
struct det4_group<3> {
    template <class E, class Product>
    QORCU_HD static E add(E d, const Product& p) {
        return det4_add<2103, 1203, 2013, 213, 1023, 123>(d, p);
    }
};
/// The 4x4 determinant: all 24 permutations, the six with s3 = 0 first, then those with s3 = 1, 2
/// and 3, summed left to right.
template <class Product>
QORCU_HD inline auto det4(const Product& product) -> decltype(product(perm4<123>{})) {
    auto d = det4_group<0>::first(product);
    d = det4_group<0>::add(d, product);
    d = det4_group<1>::add(d, product);
    d = det4_group<2>::add(d, product);
    return det4_group<3>::add(d, product);
}

template <class M>
QORCU_HD inline mat_elem_t<M> mat_det(const M& m) {
    constexpr int n = mat_shape_t<M>::size;
    if constexpr (n == 2) {
        return el(m, 0, 0) * el(m, 1, 1) - el(m, 0, 1) * el(m, 1, 0);
    } else if constexpr (n == 3) {
        const mat_elem_t<M> a[3][3] = {{el(m, 0, 0), el(m, 0, 1), el(m, 0, 2)},
                                       {el(m, 1, 0), el(m, 1, 1), el(m, 1, 2)},
                                       {el(m, 2, 0), el(m, 2, 1), el(m, 2, 2)}};
        return sarrus_sum(sarrus_products_of(a));
    } else {
        return det4([&m](auto p) {
            using P = decltype(p);
            return el(m, 0, P::s0) * el(m, 1, P::s1) * el(m, 2, P::s2) * el(m, 3, P::s3);
        });
    }
}

/// Index k of 0 .. n-2 among 0 .. n-1 once `skip` is struck out.
QORCU_HD constexpr int kept(int k, int skip) { return k < skip ? k : k + 1; }

/// Index j of column c among the three that remain once `skip` is struck out (kept's inverse).
QORCU_HD constexpr int kept_index(int c, int skip) { return c < skip ? c : c - 1; }

/// Cofactor of element (R, C) of a 3x3 matrix: the signed determinant of the 2x2 minor left when
/// row R and column C are struck out.
template <int R, int C, class M>
QORCU_HD inline mat_elem_t<M> cofactor3(const M& m) {
    constexpr int r0 = kept(0, R), r1 = kept(1, R), c0 = kept(0, C), c1 = kept(1, C);
    const mat_elem_t<M> minor = el(m, r0, c0) * el(m, r1, c1) - el(m, r0, c1) * el(m, r1, c0);
    return (R + C) % 2 == 1 ? -minor : minor;
}

/// Four values, one per row of a 4x4 matrix taken in the order 3, 2, 1, 0 (lane l is row 3 - l);
/// the operators work lane by lane, so that the compiler can pack them into SIMD registers.
template <class E>
struct row_lanes {
    E v[4];
};
template <elem_op O, class E>
QORCU_HD inline row_lanes<E> lanes_zip(const row_lanes<E>& a, const row_lanes<E>& b) {
    row_lanes<E> r;
    for (int l = 0; l < 4; ++l) r.v[l] = apply_op<O, E>(a.v[l], b.v[l]);
    return r;
}
template <class E>
QORCU_HD inline row_lanes<E> operator+(const row_lanes<E>& a, const row_lanes<E>& b) {
    return lanes_zip<elem_op::add>(a, b);
}
template <class E>
QORCU_HD inline row_lanes<E> operator-(const row_lanes<E>& a, const row_lanes<E>& b) {
    return lanes_zip<elem_op::sub>(a, b);
}
template <class E>
QORCU_HD inline row_lanes<E> operator*(const row_lanes<E>& a, const row_lanes<E>& b) {
    return lanes_zip<elem_op::mul>(a, b);
}

/// The Sarrus products of the minors of the cofactors (R, C) of column C, for the four rows at
/// once: lane l holds those of the minor left when row R = 3 - l and column C are struck out.
template <int C, class M>
QORCU_HD inline sarrus_products<row_lanes<mat_elem_t<M>>> cofactor_products4(const M& m) {
    row_lanes<mat_elem_t<M>> minors[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 4; ++l) minors[i][j].v[l] = el(m, kept(i, 3 - l), kept(j, C));
    return sarrus_products_of(minors);
}

/// The cofactors (R, C) of column C from their products, lane l for row R = 3 - l.
template <int C, class E>
QORCU_HD inline row_lanes<E> cofactors4(const sarrus_products<row_lanes<E>>& p) {
    const row_lanes<E> minor = sarrus_sum(p);
    row_lanes<E> signed_minor;
    for (int l = 0; l < 4; ++l) signed_minor.v[l] = (3 - l + C) % 2 == 1 ? -minor.v[l] : minor.v[l];
    return signed_minor;
}

template <class M>
QORCU_HD inline M all_infinite() {
    constexpr int n = mat_shape_t<M>::size;
    M r;
    for (int k = 0; k < n * n; ++k) r.dat[k] = static_cast<mat_elem_t<M>>(inf);
    return r;
}

/// The 3x3 inverse from a nonzero determinant d: element (i, j) = dat[k] is the cofactor of
/// element (j, i) times 1 / d.
template <class M, std::size_t... K>
QORCU_HD inline M inverse3(const M& m, const mat_elem_t<M>& d, std::index_sequence<K...>) {
    const mat_elem_t<M> r = mat_elem_t<M>(1) / d;
    M out;
    ((out.dat[K] = cofactor3<static_cast<int>(K) / 3, static_cast<int>(K) % 3>(m) * r), ...);
    return out;
}

/// The term m0s0 m1s1 m2s2 m3s3 of the determinant from the Sarrus products p of column s3's
/// cofactors: lane 0 is row 3, whose minor keeps rows 0, 1 and 2, so its product
/// m0s0 m1s1 m2s2 is one of them, formed in that same order.
template <class M, class E>
struct det4_term_from_cofactors {
    const M& m;
    const sarrus_products<row_lanes<E>>& p;
    template <class P>
    QORCU_HD E operator()(P) const {
        return p.t[sarrus_index(kept_index(P::s0, P::s3), kept_index(P::s1, P::s3))].v[0] * el(m, 3, P::s3);
    }
};

/// Adds to d the determinant's terms of s3 = C (the first column starts d), from the Sarrus
/// products p of column C's cofactors.
template <int C, class M, class E>
QORCU_HD inline void add_det4_terms(const M& m, const sarrus_products<row_lanes<E>>& p, E& d) {
    const det4_term_from_cofactors<M, E> term{m, p};
    if constexpr (C == 0) d = det4_group<0>::first(term);
    d = det4_group<C>::add(d, term);
}

/// Column C's cofactors (lane l for row 3 - l), with the determinant's terms of s3 = C added to d
/// from the same products.
template <int C, class M, class E>
QORCU_HD inline row_lanes<E> cofactors_and_det4(const M& m, E& d) {
    const sarrus_products<row_lanes<E>> p = cofactor_products4<C>(m);
    add_det4_terms<C>(m, p, d);
    return cofactors4<C>(p);
}

/// The 4x4 inverse: element (i, j) is the cofactor of element (j, i) times 1 / d, +infinity
/// everywhere unless |d| > 1e-7 (compared in double, so a NaN d counts as singular). Each cofactor
/// is six triple products summed by the rule of Sarrus; each term of the determinant is one of
/// these products times an element of row 3, and the terms come grouped by that element's
/// column (s3), in the order of the determinant's sum.
template <class M>
QORCU_HD inline M inverse4(const M& in) {
    using E = mat_elem_t<M>;
    // Read once into a local, which no store to the result can change: so the compiler may keep
    // the lanes in SIMD registers however the caller's result aliases `in`.
    const M m = in;
    E d{};
#if QORCU_DEVICE_PASS
    // Column by column, so that only the matrix, the cofactors so far and one column's products
    // are live at once: under 128 registers a thread even in double, where all 96 products
    // first took about 190.
    const row_lanes<E> cofactors[4] = {cofactors_and_det4<0>(m, d), cofactors_and_det4<1>(m, d),
                                       cofactors_and_det4<2>(m, d), cofactors_and_det4<3>(m, d)};
#else
    // All products first, which the host compiler packs into SIMD registers best (column by
    // column the float form takes 1.8 times as long).
    const sarrus_products<row_lanes<E>> p[4] = {cofactor_products4<0>(m), cofactor_products4<1>(m),
                                                cofactor_products4<2>(m), cofactor_products4<3>(m)};
    add_det4_terms<0>(m, p[0], d);
    add_det4_terms<1>(m, p[1], d);
    add_det4_terms<2>(m, p[2], d);
    add_det4_terms<3>(m, p[3], d);
    const row_lanes<E> cofactors[4] = {cofactors4<0>(p[0]), cofactors4<1>(p[1]), cofactors4<2>(p[2]),
                                       cofactors4<3>(p[3])};
#endif
    const double wide = static_cast<double>(d);
    const bool singular = !(wide > 1e-7 || wide < -1e-7);
    const E r = E(1) / d;
    // The singular case is a choice per element, not an early return: behind a branch the
    // compiler would move the cofactor sums past it and keep all their products live at once.
    M out;
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) out.dat[c + 4 * (3 - l)] = singular ? static_cast<E>(inf) : cofactors[c].v[l] * r;
    return out;
}

// x86 hosts also carry an AVX build of the double 4x4 inverse, chosen at run time: the four lanes
// of a column fill one 256-bit register and the three-operand forms need no copies, where SSE2
// (the x86-64 baseline) splits each lane set in two and runs out of its 16 registers. (The float
// lanes fit one SSE register already.) It is the same code, the same IEEE multiplications,
// additions and division in the same order (AVX has no fused multiply-add), so its bits are
// those of the baseline build.
#if !QORCU_DEVICE_PASS && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
/// 1 where host code has the AVX build of the double 4x4 inverse, chosen at run time.
#define QORCU_INVERSE4_AVX 1
/// inverse4 with everything it calls compiled for AVX.
template <class M>
__attribute__((target("avx"), flatten, noinline)) M inverse4_avx(const M& m) {
    return inverse4(m);
}
/// Whether this CPU (and its operating system) has AVX; reads the CPU's model first, so that it
/// holds in static constructors too.
inline bool cpu_has_avx() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
}
#else
/// 0 in device code and on hosts other than x86 with GCC or Clang: one build of the inverse.
#define QORCU_INVERSE4_AVX 0
#endif

/// The adjugate over the determinant, without pivoting. Sizes 2 and 3 compare the determinant
/// with zero exactly (a NaN determinant passes and yields NaNs); size 4 requires |d| > 1e-7,
/// compared in double also for float, so that a NaN determinant counts as singular there.
/// A singular matrix inverts to +infinity in every element.
template <class M>
QORCU_HD inline M mat_inverse(const M& m) {
    using E = mat_elem_t<M>;
    constexpr int n = mat_shape_t<M>::size;
    if constexpr (n == 4) {
#if QORCU_INVERSE4_AVX
        if constexpr (std::is_same<E, double>::value) {
            if (cpu_has_avx()) return inverse4_avx(m);
        }
#endif
        return inverse4(m);
    } else {
        const E d = mat_det(m);
        if (d == 0) return all_infinite<M>();
        // Size 2 divides each element by d, not multiplying it by 1/d; size 3 multiplies by 1/d.
        if constexpr (n == 2)
            return M{el(m, 1, 1) / d, -el(m, 0, 1) / d, -el(m, 1, 0) / d, el(m, 0, 0) / d};
        else
            return inverse3(m, d, typename mat_shape_t<M>::seq{});
    }
}

/// The matrix base: `dat` (N x N elements of type E, column-major: element (i, j) is
/// dat[i + N*j]), constructors and member operators of a matrix type M whose vectors are V.
/// M derives from it and inherits its constructors.
template <class M, class E, int N, class V, std::size_t... K>
struct mat_base<M, E, N, V, std::index_sequence<K...>> {
    E dat[N * N];

    QORCU_HD mat_base() : dat{} {}
    /// The arguments come row by row; dat holds them column by column.
    QORCU_HD mat_base(typename elem_arg<E, K>::type... rowwise) : dat{} {
        const E in[] = {rowwise...};
        for (int k = 0; k < N * N; ++k) dat[k] = in[(k % N) * N + k / N];
    }
    /// Copies p[0 .. N*N-1] in storage order, so p is read column by column. Explicit, so that
    /// no pointer turns into a matrix unasked.
    QORCU_HD explicit mat_base(const E* p) : dat{p[K]...} {}
    /// The literal 0 and nullptr would read their elements through null: they make no matrix.
    mat_base(int) = delete;
    mat_base(std::nullptr_t) = delete;

    /// Element k in storage order for 0 <= k < N*N; every other k reaches dat[0].
    QORCU_HD E& operator[](const int& k) { return dat[mat_slot(k, N * N)]; }
    QORCU_HD const E& operator[](const int& k) const { return dat[mat_slot(k, N * N)]; }
    /// Element (i, j): only the linear index i + N*j is checked, by the rule of operator[].
    QORCU_HD E& operator()(const int& i, const int& j) { return dat[mat_slot(linear(i, j), N * N)]; }
    QORCU_HD const E& operator()(const int& i, const int& j) const { return dat[mat_slot(linear(i, j), N * N)]; }
    QORCU_HD E& at(const int& i, const int& j) { return (*this)(i, j); }
    QORCU_HD const E& at(const int& i, const int& j) const { return (*this)(i, j); }
    QORCU_HD E* data() { return dat; }
    QORCU_HD const E* data() const { return dat; }

    QORCU_HD M operator+(const M& b) const { return mat_zip<elem_op::add, M>(self(), b); }
    QORCU_HD M operator-(const M& b) const { return mat_zip<elem_op::sub, M>(self(), b); }
    QORCU_HD M operator*(const M& b) const { return mat_product(self(), b); }
    QORCU_HD M& operator+=(const M& b) { return self() = mat_zip<elem_op::add, M>(self(), b); }
    QORCU_HD M& operator-=(const M& b) { return self() = mat_zip<elem_op::sub, M>(self(), b); }
    QORCU_HD M& operator*=(const E& s) { return self() = mat_zip<elem_op::mul, M>(self(), s); }
    QORCU_HD M& operator/=(const E& s) { return self() = mat_zip<elem_op::div, M>(self(), s); }
    /// The product is formed in full before it is stored, so a *= a squares a.
    QORCU_HD M& operator*=(const M& b) { return self() = mat_product(self(), b); }

    QORCU_HD M transpose() const { return mat_transposed(self()); }
    // det and inverse are non-const members (their declared signatures); neither changes the
    // matrix.
    QORCU_HD E det() { return mat_det(self()); }
    QORCU_HD M inverse() { return mat_inverse(self()); }

private:
    // Formed in 64 bits, so that no pair (i, j) overflows into an index in range.
    QORCU_HD static long long linear(const int& i, const int& j) {
        return static_cast<long long>(i) + static_cast<long long>(N) * j;
    }
    QORCU_HD M& self() { return static_cast<M&>(*this); }
    QORCU_HD const M& self() const { return static_cast<const M&>(*this); }
};

/// True for a type of exactly n elements of type E, trivially copyable and of standard layout:
/// what the static_asserts beside each public type require.
template <class T, class E, int n>
constexpr bool plain_layout() {
    return sizeof(T) == n * sizeof(E) && std::is_trivially_copyable<T>::value && std::is_standard_layout<T>::value;
}

/// The N x N identity.
template <class M>
QORCU_HD inline M identity() {
    constexpr int n = mat_shape_t<M>::size;
    M r;
    for (int i = 0; i < n; ++i) r.dat[i * (n + 1)] = 1;
    return r;
}

/// a `O` b for a vector or matrix type T, either operand a scalar.
template <elem_op O, class T, class A, class B>
QORCU_HD inline T value_zip(const A& a, const B& b) {
    if constexpr (is_mat<T>::value)
        return mat_zip<O, T>(a, b);
    else
        return vec_zip<O, T>(a, b);
}

template <class T, class = value_elem_t<T>>
QORCU_HD inline T value_negated(const T& t) {
    if constexpr (is_mat<T>::value)
        return mat_negated(t);
    else
        return vec_negated(t, typename vec_shape_t<T>::seq{});
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Free operators of the vector and matrix types (host+GPU)

/// t * s: every component or element multiplied by s.
template <class T>
QORCU_HD inline T operator*(const T& t, const detail::value_elem_t<T>& s) {
    return detail::value_zip<detail::elem_op::mul, T>(t, s);
}
/// s * t: s multiplied by every component or element.
template <class T>
QORCU_HD inline T operator*(const detail::value_elem_t<T>& s, const T& t) {
    return detail::value_zip<detail::elem_op::mul, T>(s, t);
}
/// t / s: every component or element divided by s.
template <class T>
QORCU_HD inline T operator/(const T& t, const detail::value_elem_t<T>& s) {
    return detail::value_zip<detail::elem_op::div, T>(t, s);
}
/// s divided by each component of v (vectors only: no scalar is divided by a matrix).
template <class V>
QORCU_HD inline V operator/(const detail::vec_elem_t<V>& s, const V& v) {
    return detail::vec_zip<detail::elem_op::div, V>(s, v);
}
/// -t: every component or element negated.
template <class T>
QORCU_HD inline auto operator-(const T& t) -> decltype(detail::value_negated(t)) {
    return detail::value_negated(t);
}
/// m times the column vector v.
template <class M>
QORCU_HD inline detail::mat_vec_t<M> operator*(const M& m, const detail::mat_vec_t<M>& v) {
    return detail::mat_times_column(m, v);
}
/// The row vector v times m.
template <class M>
QORCU_HD inline detail::mat_vec_t<M> operator*(const detail::mat_vec_t<M>& v, const M& m) {
    return detail::mat_row_times(v, m);
}

namespace detail {

// ---------------------------------------------------------------------------------------------
// Geometry

template <class V>
QORCU_HD inline vec_elem_t<V> dot(const V& a, const V& b) {
    return vec_dot(a, b, typename vec_shape_t<V>::seq{});
}

/// The sum of squares with a single-precision square root (see single_sqrt).
template <class V>
QORCU_HD inline vec_elem_t<V> norm(const V& v) {
    return single_sqrt(dot(v, v));
}

#if QORCU_PACKED_FLOAT_DIVISION
/// Component L of v, or 0 past its last.
template <int L, class V>
inline float lane_or_zero(const V& v) {
    if constexpr (L < vec_shape_t<V>::size)
        return comp<L>(v);
    else
        return 0.0f;
}
/// v / s for a float vector: its components and zeros in the other lanes of one SSE register,
/// divided by s in all four at once. Each lane is the IEEE division of the scalar instruction,
/// under the same rounding and flush-to-zero controls, so the bits are those of v / s; it takes
/// about the time of one scalar division where GCC keeps three.
template <class V, std::size_t... K>
inline V packed_quotient(const V& v, float s, std::index_sequence<K...>) {
    // Built in the register: element stores read back as one vector would stall the load.
    const __m128 q = _mm_div_ps(
        _mm_setr_ps(lane_or_zero<0>(v), lane_or_zero<1>(v), lane_or_zero<2>(v), lane_or_zero<3>(v)), _mm_set1_ps(s));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, q);
    return V{lanes[K]...};
}
#endif

/// v / s, component by component.
template <class V>
QORCU_HD inline V quotient(const V& v, const vec_elem_t<V>& s) {
#if QORCU_PACKED_FLOAT_DIVISION
    if constexpr (std::is_same<vec_elem_t<V>, float>::value)
        return packed_quotient(v, s, typename vec_shape_t<V>::seq{});
#endif
    return v / s;
}

/// v divided by its norm (a division, not a product with 1/norm); the zero vector when the norm is
/// not positive (0 or NaN). An infinite norm divides finite components to 0.
template <class V>
QORCU_HD inline V normalize(const V& v) {
    const vec_elem_t<V> n = norm(v);
    return n > 0 ? quotient(v, n) : V{};
}

/// The component of a along b: u * dot(a, u) with u = normalize(b).
template <class V>
QORCU_HD inline V proj(const V& a, const V& b) {
    const V u = normalize(b);
    return u * dot(a, u);
}

template <class V>
QORCU_HD inline vec_elem_t<V> cross2(const V& a, const V& b) {
    return a.x * b.y - a.y * b.x;
}

template <class V>
QORCU_HD inline V cross3(const V& a, const V& b) {
    return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// Rows (c, -s) and (s, c): turns column vectors counterclockwise by `angle`.
template <class M>
QORCU_HD inline M rot_from_angle(const mat_elem_t<M>& angle) {
    const mat_elem_t<M> c = single_cos(angle), s = single_sin(angle);
    return M{c, -s, s, c};
}

/// The skew-symmetric matrix of v: element (i, j) = sum over k of eps_ijk v[k].
template <class M>
QORCU_HD inline M hodge_of_vector(const mat_vec_t<M>& v) {
    using E = mat_elem_t<M>;
    return M{E(0), v.z, -v.y, -v.z, E(0), v.x, v.y, -v.x, E(0)};
}

/// The vector of the skew-symmetric part of m; hodge_of_matrix(hodge_of_vector(v)) = v.
template <class M>
QORCU_HD inline mat_vec_t<M> hodge_of_matrix(const M& m) {
    const mat_elem_t<M> half = 0.5;
    return mat_vec_t<M>{(el(m, 1, 2) - el(m, 2, 1)) * half, (el(m, 2, 0) - el(m, 0, 2)) * half,
                        (el(m, 0, 1) - el(m, 1, 0)) * half};
}

/// I + s H + (1 - c) H^2 with H = hodge_of_vector(normalize(axis)), built in these steps (their
/// roundings are part of the result). H is the negative of the usual cross-product matrix, so the
/// result turns column vectors by -angle about the axis.
template <class M>
QORCU_HD inline M rotmat_from_axis(const mat_vec_t<M>& axis, const mat_elem_t<M>& angle) {
    M r;
    const M h = hodge_of_vector<M>(normalize(axis));
    r += h * single_sin(angle);
    const M h2 = h * h;
    r -= h2 * single_cos(angle);
    r += h2 + identity<M>();
    return r;
}

}  // namespace detail
}  // namespace ridizur
