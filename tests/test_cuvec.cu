// Small vectors: layout, the index rule, component-wise arithmetic for all nine types, the integer
// wrap and quotient rules, IEEE results, and the same results inside a kernel.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"
#include "qorcu_vec_test_support.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace ridizur;
using qorcu_test::elem_of;
using qorcu_test::same_bytes;
using qorcu_test::size_of;

namespace {

template <class V>
class Vectors : public testing::Test {};
TYPED_TEST_SUITE(Vectors, qorcu_test::all_vector_types);

/// The components 1, 2, ..., N.
template <class V>
V counting() {
    V v;
    for (int k = 0; k < size_of<V>; ++k) v[k] = static_cast<elem_of<V>>(k + 1);
    return v;
}

/// The component constructor with arguments 1, 2, ..., N.
template <class V>
V constructed_counting() {
    if constexpr (size_of<V> == 2)
        return V(1, 2);
    else if constexpr (size_of<V> == 3)
        return V(1, 2, 3);
    else
        return V(1, 2, 3, 4);
}

/// The element operation in the element type, as an independent oracle: int arithmetic is done in
/// 64 bits and reduced modulo 2^32; the int quotient follows the library's definitions.
template <class E>
E oracle(char op, E a, E b) {
    if constexpr (std::is_same<E, int>::value) {
        const std::int64_t x = a, y = b;
        std::int64_t r = 0;
        switch (op) {
        case '+': r = x + y; break;
        case '-': r = x - y; break;
        case '*': r = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y)); break;
        default: r = y == 0 ? 0 : x / y; break;
        }
        return static_cast<int>(static_cast<std::uint32_t>(r));
    } else {
        switch (op) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        default: return a / b;
        }
    }
}

template <class V, class A, class B>
V oracle_vec(char op, const A& a, const B& b) {
    V r;
    for (int k = 0; k < size_of<V>; ++k) {
        elem_of<V> x, y;
        if constexpr (std::is_same<A, V>::value)
            x = a[k];
        else
            x = a;
        if constexpr (std::is_same<B, V>::value)
            y = b[k];
        else
            y = b;
        r[k] = oracle(op, x, y);
    }
    return r;
}

/// Every operator of a vector type applied to repeatable inputs number i.
template <class V>
struct vector_ops {
    V sum, diff, prod, quot, times_s, s_times, over_s, s_over, neg, compound;
    elem_of<V> at_minus1, at_n;

    QORCU_HD static vector_ops of(int i) {
        using E = elem_of<V>;
        const V a = qorcu_test::sample_vec<V>(i), b = qorcu_test::sample_vec<V>(i, 1);
        const E s = qorcu_test::sample<E>(i, 99);
        vector_ops r;
        r.sum = a + b;
        r.diff = a - b;
        r.prod = a * b;
        r.quot = a / b;
        r.times_s = a * s;
        r.s_times = s * a;
        r.over_s = a / s;
        r.s_over = s / a;
        r.neg = -a;
        r.compound = a;
        r.compound += b;
        r.compound -= a;
        r.compound *= s;
        r.compound /= s;
        r.at_minus1 = a[-1];
        const int past_end = size_of<V>;  // a copy: operator[] binds a reference
        r.at_n = a[past_end];
        return r;
    }
};

}  // namespace

TYPED_TEST(Vectors, DefaultIsZeroAndComponentsLieInOrder) {
    using V = TypeParam;
    using E = elem_of<V>;
    static_assert(std::is_trivially_copyable<V>::value && std::is_standard_layout<V>::value, "plain value");
    const V zero;
    for (int k = 0; k < size_of<V>; ++k) EXPECT_TRUE(same_bytes(zero[k], E(0))) << "component " << k;

    const V v = constructed_counting<V>();
    E raw[size_of<V>];
    std::memcpy(raw, &v, sizeof v);
    for (int k = 0; k < size_of<V>; ++k) EXPECT_EQ(raw[k], E(k + 1)) << "memory slot " << k;
    EXPECT_EQ(v.x, E(1));
    EXPECT_EQ(v.y, E(2));
}

TYPED_TEST(Vectors, EveryIndexOutsideTheComponentsReachesX) {
    using V = TypeParam;
    using E = elem_of<V>;
    const V v = counting<V>();
    for (int i : {INT_MIN, -5, -1, 0, 1, 2, 3, 4, 7, INT_MAX}) {
        const E expected = i >= 0 && i < size_of<V> ? E(i + 1) : E(1);
        EXPECT_EQ(v[i], expected) << "index " << i;
    }
    V w = v;
    w[7] = 9;
    w[-1] += 1;
    E expected[4] = {10, 2, 3, 4};
    for (int k = 0; k < size_of<V>; ++k) EXPECT_EQ(w[k], expected[k]) << "component " << k;
}

TYPED_TEST(Vectors, OperatorsWorkComponentByComponent) {
    using V = TypeParam;
    using E = elem_of<V>;
    for (int i = 0; i < 200; ++i) {
        const V a = qorcu_test::sample_vec<V>(i), b = qorcu_test::sample_vec<V>(i, 1);
        const E s = qorcu_test::sample<E>(i, 99);
        const vector_ops<V> r = vector_ops<V>::of(i);
        EXPECT_TRUE(same_bytes(r.sum, oracle_vec<V>('+', a, b))) << i;
        EXPECT_TRUE(same_bytes(r.diff, oracle_vec<V>('-', a, b))) << i;
        EXPECT_TRUE(same_bytes(r.prod, oracle_vec<V>('*', a, b))) << i;
        EXPECT_TRUE(same_bytes(r.quot, oracle_vec<V>('/', a, b))) << i;
        EXPECT_TRUE(same_bytes(r.times_s, oracle_vec<V>('*', a, s))) << i;
        EXPECT_TRUE(same_bytes(r.s_times, oracle_vec<V>('*', s, a))) << i;
        EXPECT_TRUE(same_bytes(r.over_s, oracle_vec<V>('/', a, s))) << i;
        EXPECT_TRUE(same_bytes(r.s_over, oracle_vec<V>('/', s, a))) << i;
        V neg;
        for (int k = 0; k < size_of<V>; ++k) neg[k] = std::is_same<E, int>::value ? oracle('-', E(0), a[k]) : -a[k];
        EXPECT_TRUE(same_bytes(r.neg, neg)) << i;
        const V back = oracle_vec<V>('/', oracle_vec<V>('*', oracle_vec<V>('-', oracle_vec<V>('+', a, b), a), s), s);
        EXPECT_TRUE(same_bytes(r.compound, back)) << i;
        EXPECT_EQ(r.at_minus1, a.x);
        EXPECT_EQ(r.at_n, a.x);
    }
}

TYPED_TEST(Vectors, CompoundOperatorsReturnTheirLeftOperand) {
    using V = TypeParam;
    V v = counting<V>();
    EXPECT_EQ(&(v += v), &v);
    EXPECT_EQ(&(v -= v), &v);
    EXPECT_EQ(&(v *= 2), &v);
    EXPECT_EQ(&(v /= 2), &v);
}

TYPED_TEST(Vectors, KernelGivesTheHostResults) {
    QORCU_NEEDS_DEVICE();
    using V = TypeParam;
    qorcu_test::expect_kernel_matches_host<vector_ops<V>>(qorcu_test::of_index<vector_ops<V>>{}, 500);
}

TEST(RealVectors, NegationFlipsTheSignOfZero) {
    const cuvec2f n = -cuvec2f(0, 1);
    EXPECT_TRUE(same_bytes(n.x, -0.0f));
    EXPECT_EQ(n.y, -1.0f);
    EXPECT_TRUE(std::signbit((-cuvec3(0, 0, 0)).z));
}

TEST(RealVectors, DivisionsFollowIeee) {
    const cuvec2 s_over = 2.0 / cuvec2(4, 0.5);
    EXPECT_EQ(s_over.x, 0.5);
    EXPECT_EQ(s_over.y, 4.0);
    const cuvec2 over_s = cuvec2(4, 0.5) / 2.0;
    EXPECT_EQ(over_s.x, 2.0);
    EXPECT_EQ(over_s.y, 0.25);
    const cuvec2 by_zero = cuvec2(1, 0) / 0.0;
    EXPECT_EQ(by_zero.x, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(by_zero.y));
    const cuvec3f neg_zero = cuvec3f(1, -1, 1) / cuvec3f(-0.0f, -0.0f, 0.0f);
    EXPECT_EQ(neg_zero.x, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(neg_zero.y, std::numeric_limits<float>::infinity());
    const cuvec4 big = cuvec4(1e308, 1, 1, 1) * 10.0;
    EXPECT_EQ(big.x, std::numeric_limits<double>::infinity());
    const cuvec3 prod = cuvec3(1, 2, 3) * cuvec3(4, 5, 6);
    EXPECT_TRUE(same_bytes(prod, cuvec3(4, 10, 18)));
}

TEST(IntVectors, ArithmeticWrapsAndDivisionTruncatesTowardZero) {
    EXPECT_TRUE(same_bytes(cuvec2i(2147483647, 0) + cuvec2i(1, 0), cuvec2i(INT_MIN, 0)));
    EXPECT_TRUE(same_bytes(cuvec2i(INT_MIN, 5) - cuvec2i(1, 6), cuvec2i(INT_MAX, -1)));
    EXPECT_TRUE(same_bytes(cuvec2i(65536, 3) * cuvec2i(65536, -3), cuvec2i(0, -9)));
    EXPECT_TRUE(same_bytes(-cuvec2i(INT_MIN, 1), cuvec2i(INT_MIN, -1)));
    EXPECT_TRUE(same_bytes(cuvec3i(INT_MAX, 2, 3) * 2, cuvec3i(-2, 4, 6)));

    EXPECT_TRUE(same_bytes(cuvec2i(7, -7) / 2, cuvec2i(3, -3)));
    EXPECT_TRUE(same_bytes(2 / cuvec2i(3, -4), cuvec2i(0, 0)));
    EXPECT_TRUE(same_bytes(cuvec3i(9, -9, 8) / cuvec3i(2, 2, -3), cuvec3i(4, -4, -2)));
    EXPECT_TRUE(same_bytes(cuvec4i(7, -7, 7, -7) / cuvec4i(2, 2, -2, -2), cuvec4i(3, -3, -3, 3)));
    cuvec2i v(-7, 7);
    v /= -2;
    EXPECT_TRUE(same_bytes(v, cuvec2i(3, -3)));
}

// The two quotients C++ leaves undefined have defined results: x / 0 is 0 and INT_MIN / -1 wraps
// to INT_MIN; every form of division agrees.
TEST(IntVectors, DivisionByZeroAndMinOverMinusOneAreDefined) {
    EXPECT_TRUE(same_bytes(cuvec3i(5, INT_MIN, 0) / cuvec3i(0, -1, 0), cuvec3i(0, INT_MIN, 0)));
    EXPECT_TRUE(same_bytes(cuvec2i(5, -5) / 0, cuvec2i(0, 0)));
    EXPECT_TRUE(same_bytes(cuvec2i(INT_MIN, 6) / -1, cuvec2i(INT_MIN, -6)));
    EXPECT_TRUE(same_bytes(INT_MIN / cuvec2i(-1, 0), cuvec2i(INT_MIN, 0)));
    cuvec4i v(INT_MIN, 1, 2, 3);
    v /= -1;
    EXPECT_TRUE(same_bytes(v, cuvec4i(INT_MIN, -1, -2, -3)));
    v /= 0;
    EXPECT_TRUE(same_bytes(v, cuvec4i()));
}
