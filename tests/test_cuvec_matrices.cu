// Small matrices: column-major storage against the row-order constructor, the index rules,
// products, determinant term order, inverse and its singular cases, for all six types, and the
// same results inside a kernel.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"
#include "qorcu_vec_test_support.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

using namespace ridizur;
using qorcu_test::same_bytes;

namespace {

template <class M>
class Matrices : public testing::Test {
protected:
    // Named apart from the tests' own E, V and n, which are taken from these.
    using Elem = qorcu_test::mat_elem_of<M>;
    using Vec = qorcu_test::vec_of<M>;
    static constexpr int size = qorcu_test::mat_size_of<M>;

    /// The element constructor given 0, 1, ..., size*size-1, so argument k holds the value k.
    static M from_rows_counting() {
        if constexpr (size == 2)
            return M(0, 1, 2, 3);
        else if constexpr (size == 3)
            return M(0, 1, 2, 3, 4, 5, 6, 7, 8);
        else
            return M(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    static Elem el(const M& m, int i, int j) { return m.dat[i + size * j]; }
};
TYPED_TEST_SUITE(Matrices, qorcu_test::matrix_types);

/// Every member and free operation of a matrix type applied to repeatable inputs number i.
template <class M>
struct matrix_ops {
    using E = qorcu_test::mat_elem_of<M>;
    using V = qorcu_test::vec_of<M>;
    M sum, diff, prod, squared, transposed, inverse, scaled, s_scaled, over_s, neg, compound;
    V column, row;
    E det;

    QORCU_HD static matrix_ops of(int i) {
        M a = qorcu_test::sample_mat<M>(i, 3), b = qorcu_test::sample_mat<M>(i + 1000);
        const V v = qorcu_test::sample_vec<V>(i);
        const E s = qorcu_test::sample<E>(i, 7);
        matrix_ops r;
        r.sum = a + b;
        r.diff = a - b;
        r.prod = a * b;
        r.squared = a;
        r.squared *= r.squared;
        r.transposed = a.transpose();
        r.inverse = a.inverse();
        r.det = a.det();
        r.scaled = a * s;
        r.s_scaled = s * a;
        r.over_s = a / s;
        r.neg = -a;
        r.compound = a;
        r.compound += b;
        r.compound -= a;
        r.compound *= s;
        r.compound /= s;
        r.column = a * v;
        r.row = v * a;
        return r;
    }

    /// A kernel's results against the host's: products, determinant and inverse may be fused on
    /// the GPU; every other operation rounds once, as on the host.
    static testing::AssertionResult close(const matrix_ops& got, const matrix_ops& want, int) {
        using qorcu_test::kernel_close;
        using qorcu_test::kernel_same;
        constexpr double fused = qorcu_test::fused_bound<E>;
        return qorcu_test::all_of(
            {kernel_same<E>("sum", got.sum, want.sum), kernel_same<E>("diff", got.diff, want.diff),
             kernel_close<E>("prod", got.prod, want.prod, fused),
             kernel_close<E>("squared", got.squared, want.squared, fused),
             kernel_same<E>("transposed", got.transposed, want.transposed),
             kernel_close<E>("inverse", got.inverse, want.inverse, fused),
             kernel_same<E>("scaled", got.scaled, want.scaled), kernel_same<E>("s_scaled", got.s_scaled, want.s_scaled),
             kernel_same<E>("over_s", got.over_s, want.over_s), kernel_same<E>("neg", got.neg, want.neg),
             kernel_same<E>("compound", got.compound, want.compound),
             kernel_close<E>("column", got.column, want.column, fused),
             kernel_close<E>("row", got.row, want.row, fused), kernel_close<E>("det", got.det, want.det, fused)});
    }
};

/// The 4x4 determinant from the documented term order, as a table read at run time.
template <class M>
qorcu_test::mat_elem_of<M> det4_oracle(const M& m) {
    using E = qorcu_test::mat_elem_of<M>;
    const std::string order =
        "3210 2310 3120 1320 2130 1230 3201 2301 3021 0321 2031 0231 "
        "3102 1302 3012 0312 1032 0132 2103 1203 2013 0213 1023 0123";
    E d = 0;
    for (std::size_t t = 0; t < 24; ++t) {
        int s[4];
        for (int r = 0; r < 4; ++r) s[r] = order[5 * t + r] - '0';
        int inversions = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) inversions += s[a] > s[b];
        const E p = m.dat[0 + 4 * s[0]] * m.dat[1 + 4 * s[1]] * m.dat[2 + 4 * s[2]] * m.dat[3 + 4 * s[3]];
        if (t == 0)
            d = inversions % 2 ? -p : p;
        else
            d = inversions % 2 ? d - p : d + p;
    }
    return d;
}

/// The 3x3 determinant: the six Sarrus terms in their documented order.
template <class M>
qorcu_test::mat_elem_of<M> det3_oracle(const M& m) {
    auto e = [&](int i, int j) { return m.dat[i + 3 * j]; };
    return e(0, 0) * e(1, 1) * e(2, 2) + e(0, 1) * e(1, 2) * e(2, 0) + e(0, 2) * e(1, 0) * e(2, 1) -
           e(0, 2) * e(1, 1) * e(2, 0) - e(0, 0) * e(1, 2) * e(2, 1) - e(0, 1) * e(1, 0) * e(2, 2);
}

/// The 4x4 inverse straight from its definition: unless |det| > 1e-7 (in double) every element
/// is +infinity; else element (i, j) is the cofactor of element (j, i) times 1 / det, each
/// cofactor (-1)^(i+j) times the Sarrus determinant of its minor (rows and columns kept in
/// increasing order).
template <class M>
M inverse4_oracle(const M& m) {
    using E = qorcu_test::mat_elem_of<M>;
    using M3 = std::conditional_t<std::is_same<E, float>::value, cumat3f, cumat3>;
    const E d = det4_oracle(m);
    M out;
    const bool singular = !(double(d) > 1e-7 || double(d) < -1e-7);
    const E r = E(1) / d;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            M3 minor;  // row j and column i struck out
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) minor.dat[p + 3 * q] = m.dat[(p < j ? p : p + 1) + 4 * (q < i ? q : q + 1)];
            const E det3 = det3_oracle(minor);
            out.dat[i + 4 * j] = singular ? std::numeric_limits<E>::infinity() : ((i + j) % 2 ? -det3 : det3) * r;
        }
    return out;
}

template <class M>
M diagonal(qorcu_test::mat_elem_of<M> d0, qorcu_test::mat_elem_of<M> rest) {
    constexpr int n = qorcu_test::mat_size_of<M>;
    M m;
    for (int i = 0; i < n; ++i) m.dat[i * (n + 1)] = i == 0 ? d0 : rest;
    return m;
}

/// Equal element by element (a -0 equals a +0).
template <class M>
bool same_values(const M& a, const M& b) {
    for (int k = 0; k < qorcu_test::mat_size_of<M> * qorcu_test::mat_size_of<M>; ++k)
        if (!(a.dat[k] == b.dat[k])) return false;
    return true;
}

template <class M>
bool all_plus_infinity(const M& m) {
    for (auto e : m.dat)
        if (!(std::isinf(e) && e > 0)) return false;
    return true;
}

}  // namespace

TYPED_TEST(Matrices, RowOrderConstructorStoresColumnMajor) {
    using M = TypeParam;
    constexpr int n = TestFixture::size;
    const M zero;
    for (auto e : zero.dat) EXPECT_TRUE(same_bytes(e, typename TestFixture::Elem(0)));

    // Argument k lands in row k / n, column k % n.
    const M m = TestFixture::from_rows_counting();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(TestFixture::el(m, i, j), i * n + j) << i << "," << j;

    // The pointer constructor reads storage order: the same array gives the transpose.
    typename TestFixture::Elem p[n * n];
    for (int k = 0; k < n * n; ++k) p[k] = static_cast<typename TestFixture::Elem>(k);
    const M from_pointer(p);
    EXPECT_TRUE(same_bytes(from_pointer.dat, p));
    EXPECT_TRUE(same_bytes(from_pointer, m.transpose()));
    EXPECT_EQ(from_pointer.data(), &from_pointer.dat[0]);
    M mutable_m = m;
    mutable_m.data()[1] = 42;
    EXPECT_EQ(mutable_m.dat[1], 42);
}

TYPED_TEST(Matrices, IndexRulesCheckOnlyTheLinearIndex) {
    using M = TypeParam;
    constexpr int n = TestFixture::size;
    M m;
    for (int k = 0; k < n * n; ++k) m.dat[k] = static_cast<typename TestFixture::Elem>(k + 1);
    for (int k : {INT_MIN, -1, 0, 1, n * n - 1, n * n, n * n + 5, INT_MAX}) {
        const auto expected = k >= 0 && k < n * n ? k + 1 : 1;
        EXPECT_EQ(m[k], expected) << "linear " << k;
    }
    struct pair_case {
        int i, j, slot;
    };
    const pair_case pairs[] = {{0, 0, 0},
                               {n - 1, n - 1, n * n - 1},
                               {n, 0, n},
                               {-1, 1, n - 1},
                               {0, n, 0},
                               {n * n, 0, 0},
                               {-1, 0, 0},
                               {INT_MAX, INT_MAX, 0},
                               {INT_MIN, INT_MIN, 0},
                               {1, 1 << 30, 0}};
    for (const pair_case& c : pairs) {
        EXPECT_EQ(&m(c.i, c.j), &m.dat[c.slot]) << c.i << "," << c.j;
        EXPECT_EQ(&m.at(c.i, c.j), &m.dat[c.slot]) << c.i << "," << c.j;
        const M& cm = m;
        EXPECT_EQ(&cm(c.i, c.j), &m.dat[c.slot]);
        EXPECT_EQ(&cm.at(c.i, c.j), &m.dat[c.slot]);
    }
    m[-1] = 99;
    m(n, n) = 98;
    EXPECT_EQ(m.dat[0], 98);
}

TYPED_TEST(Matrices, ArithmeticMatchesTheElementFormulas) {
    using M = TypeParam;
    using E = typename TestFixture::Elem;
    using V = typename TestFixture::Vec;
    constexpr int n = TestFixture::size;
    for (int i = 0; i < 100; ++i) {
        M a = qorcu_test::sample_mat<M>(i, 3), b = qorcu_test::sample_mat<M>(i + 1000);
        const V v = qorcu_test::sample_vec<V>(i);
        const E s = qorcu_test::sample<E>(i, 7);
        const matrix_ops<M> r = matrix_ops<M>::of(i);
        M prod, squared, sum, diff, compound, scaled, over_s, neg;
        V column, row;
        for (int p = 0; p < n; ++p) {
            for (int q = 0; q < n; ++q) {
                E acc = TestFixture::el(a, p, 0) * TestFixture::el(b, 0, q);
                E acc2 = TestFixture::el(a, p, 0) * TestFixture::el(a, 0, q);
                for (int k = 1; k < n; ++k) {
                    acc = acc + TestFixture::el(a, p, k) * TestFixture::el(b, k, q);
                    acc2 = acc2 + TestFixture::el(a, p, k) * TestFixture::el(a, k, q);
                }
                prod.dat[p + n * q] = acc;
                squared.dat[p + n * q] = acc2;
            }
            E c = TestFixture::el(a, p, 0) * v[0], w = v[0] * TestFixture::el(a, 0, p);
            for (int k = 1; k < n; ++k) {
                c = c + TestFixture::el(a, p, k) * v[k];
                w = w + v[k] * TestFixture::el(a, k, p);
            }
            column[p] = c;
            row[p] = w;
        }
        for (int k = 0; k < n * n; ++k) {
            sum.dat[k] = a.dat[k] + b.dat[k];
            diff.dat[k] = a.dat[k] - b.dat[k];
            compound.dat[k] = (a.dat[k] + b.dat[k] - a.dat[k]) * s / s;
            scaled.dat[k] = a.dat[k] * s;
            over_s.dat[k] = a.dat[k] / s;
            neg.dat[k] = -a.dat[k];
        }
        EXPECT_TRUE(same_bytes(r.prod, prod)) << i;
        EXPECT_TRUE(same_bytes(r.squared, squared)) << i;
        EXPECT_TRUE(same_bytes(r.squared, a * a)) << i;
        EXPECT_TRUE(same_bytes(r.sum, sum)) << i;
        EXPECT_TRUE(same_bytes(r.diff, diff)) << i;
        EXPECT_TRUE(same_bytes(r.compound, compound)) << i;
        EXPECT_TRUE(same_bytes(r.scaled, scaled)) << i;
        EXPECT_TRUE(same_bytes(r.s_scaled, scaled)) << i;
        EXPECT_TRUE(same_bytes(r.over_s, over_s)) << i;
        EXPECT_TRUE(same_bytes(r.neg, neg)) << i;
        EXPECT_TRUE(same_bytes(r.column, column)) << i;
        EXPECT_TRUE(same_bytes(r.row, row)) << i;
        EXPECT_TRUE(same_bytes(r.transposed.transpose(), a)) << i;
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) EXPECT_EQ(TestFixture::el(r.transposed, p, q), TestFixture::el(a, q, p));
        if constexpr (n == 3) {
            EXPECT_TRUE(same_bytes(r.det, det3_oracle(a))) << i;
        } else if constexpr (n == 4) {
            EXPECT_TRUE(same_bytes(r.det, det4_oracle(a))) << i;
        }
    }
}

TYPED_TEST(Matrices, InverseTimesMatrixIsCloseToTheIdentity) {
    using M = TypeParam;
    using E = typename TestFixture::Elem;
    constexpr int n = TestFixture::size;
    const double tolerance = std::is_same<E, float>::value ? 2e-5 : 1e-12;
    for (int i = 0; i < 200; ++i) {
        M m = qorcu_test::sample_mat<M>(i, 3);
        const M product = m.inverse() * m;
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
                EXPECT_NEAR(TestFixture::el(product, p, q), p == q ? 1.0 : 0.0, tolerance)
                    << i << ": " << p << "," << q;
    }
}

TYPED_TEST(Matrices, SingularMatricesInvertToPlusInfinity) {
    using M = TypeParam;
    using E = typename TestFixture::Elem;
    constexpr int n = TestFixture::size;
    M zero;
    EXPECT_TRUE(all_plus_infinity(zero.inverse()));
    M negative_zero_det = diagonal<M>(E(-0.0), E(1));
    EXPECT_TRUE(all_plus_infinity(negative_zero_det.inverse()));

    M with_nan = diagonal<M>(std::numeric_limits<E>::quiet_NaN(), E(1));
    const M nan_inverse = with_nan.inverse();
    for (E e : nan_inverse.dat) {
        // Sizes 2 and 3 test the determinant against 0 only, so NaN passes through; size 4's
        // tolerance test counts a NaN determinant as singular.
        if (n == 4)
            EXPECT_TRUE(std::isinf(e) && e > 0);
        else
            EXPECT_TRUE(std::isnan(e));
    }
}

template <class M>
class Matrices4 : public testing::Test {};
using matrix4_types = testing::Types<cumat4, cumat4f>;
TYPED_TEST_SUITE(Matrices4, matrix4_types);

// Random matrices of four kinds: well conditioned; of small integers, halves and signed zeros
// (exact cancellations, -0 cofactors, singular ones); of magnitudes from 1e-12 to 1e12; and with
// an infinity or a NaN among their elements.
TYPED_TEST(Matrices4, InverseHasTheBitsOfTheDefinition) {
    using M = TypeParam;
    using E = qorcu_test::mat_elem_of<M>;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> pick(0, 7), slot(0, 15);
    const E small[] = {-2, -1, E(-0.0), 0, E(0.5), 1, 1, 3};
    const E special[] = {std::numeric_limits<E>::infinity(), -std::numeric_limits<E>::infinity(),
                         std::numeric_limits<E>::quiet_NaN()};
    int with_negative_zero = 0, singular = 0;
    for (int i = 0; i < 40000; ++i) {
        M m;
        for (int k = 0; k < 16; ++k) {
            switch (i % 4) {
            case 0: m.dat[k] = E(unit(rng) + (k % 5 == 0 ? 4 : 0)); break;
            case 1: m.dat[k] = small[pick(rng)]; break;
            default: m.dat[k] = E(unit(rng) * std::pow(10.0, 24 * unit(rng) / 2)); break;
            }
        }
        if (i % 4 == 3) m.dat[slot(rng)] = special[i / 4 % 3];
        const M got = m.inverse();
        ASSERT_TRUE(same_bytes(got, inverse4_oracle(m))) << i;
        // Where the host picks its AVX build at run time, the baseline build must agree too.
        ASSERT_TRUE(same_bytes(detail::inverse4(m), got)) << i;
        for (E e : got.dat) with_negative_zero += e == 0 && std::signbit(e);
        singular += all_plus_infinity(got);
    }
    EXPECT_GT(with_negative_zero, 1000);
    EXPECT_GT(singular, 1000);
}

TEST(Matrix2, DocumentedValues) {
    cumat2 m(1, 2, 3, 4);
    EXPECT_EQ(m.data()[0], 1);
    EXPECT_EQ(m.data()[1], 3);
    EXPECT_EQ(m.data()[2], 2);
    EXPECT_EQ(m.data()[3], 4);
    EXPECT_EQ(m(0, 1), 2);
    EXPECT_EQ(m.det(), -2);
    EXPECT_TRUE(same_bytes(m.inverse(), cumat2(-2, 1, 1.5, -0.5)));
    const double p[] = {1, 2, 3, 4};
    EXPECT_TRUE(same_bytes(cumat2(p), cumat2(1, 3, 2, 4)));
    cumat2 a(1, 2, 3, 4);
    a *= a;
    EXPECT_TRUE(same_bytes(a, cumat2(7, 10, 15, 22)));
    EXPECT_TRUE(same_bytes(m * cuvec2(1, 1), cuvec2(3, 7)));
    EXPECT_TRUE(same_bytes(cuvec2(1, 1) * m, cuvec2(4, 6)));
    cumat2f singular(1, 2, 2, 4);
    EXPECT_TRUE(all_plus_infinity(singular.inverse()));
}

TEST(Matrix3, DocumentedValues) {
    cumat3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.det(), 0);
    EXPECT_TRUE(all_plus_infinity(m.inverse()));
    EXPECT_TRUE(same_bytes(m.transpose(), cumat3(1, 4, 7, 2, 5, 8, 3, 6, 9)));
    // (3, 0) reaches element 01 and (-1, 1) element 20.
    EXPECT_EQ(m(3, 0), 2);
    EXPECT_EQ(m(-1, 1), 7);
    // Determinant 1: the inverse is exact.
    cumat3f u(1, 2, 3, 0, 1, 4, 5, 6, 0);
    EXPECT_EQ(u.det(), 1.0f);
    EXPECT_TRUE(same_bytes(u.inverse(), cumat3f(-24, 18, 5, 20, -15, -4, -5, 4, 1)));

    const double eye[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(same_bytes(cumat3_eye().dat, eye));
    const float eyef[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(same_bytes(cumat3f_eye().dat, eyef));
    EXPECT_TRUE(same_bytes(cumat3_zeros(), cumat3()));
    EXPECT_TRUE(same_bytes(cumat3f_zeros(), cumat3f()));
}

TEST(Matrix4, InverseNeedsADeterminantAbove1em7) {
    EXPECT_TRUE(all_plus_infinity(diagonal<cumat4>(0.01, 0.01).inverse()));
    EXPECT_TRUE(all_plus_infinity(diagonal<cumat4f>(0.01f, 0.01f).inverse()));
    // Off the diagonal the signed cofactors are +0 or -0.
    EXPECT_TRUE(same_values(diagonal<cumat4>(0.5, 0.5).inverse(), diagonal<cumat4>(2, 2)));
    EXPECT_TRUE(same_values(diagonal<cumat4f>(0.5f, 0.5f).inverse(), diagonal<cumat4f>(2, 2)));
    // The bound itself is singular, in either sign.
    EXPECT_TRUE(all_plus_infinity(diagonal<cumat4>(1e-7, 1).inverse()));
    EXPECT_TRUE(all_plus_infinity(diagonal<cumat4>(-1e-7, 1).inverse()));
    EXPECT_FALSE(all_plus_infinity(diagonal<cumat4>(1.0000001e-7, 1).inverse()));
    // A float determinant is widened before the comparison: the float nearest 1e-7 lies above it.
    cumat4f just_above = diagonal<cumat4f>(1e-7f, 1);
    EXPECT_GT(static_cast<double>(just_above.det()), 1e-7);
    EXPECT_FALSE(all_plus_infinity(just_above.inverse()));
    // Linear indices 16 and -1 and the pair (0, 4) reach element 00.
    cumat4 m = diagonal<cumat4>(5, 1);
    EXPECT_EQ(&m[16], &m.dat[0]);
    EXPECT_EQ(&m[-1], &m.dat[0]);
    EXPECT_EQ(&m(0, 4), &m.dat[0]);
}

TYPED_TEST(Matrices, KernelGivesTheHostResults) {
    QORCU_NEEDS_DEVICE();
    using M = TypeParam;
    qorcu_test::expect_kernel_close_to_host<matrix_ops<M>>(qorcu_test::of_index<matrix_ops<M>>{}, 300,
                                                           matrix_ops<M>::close);
}
