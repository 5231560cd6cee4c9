// Geometry helpers: dot and cross products, the single-precision norm, normalisation and
// projection, the two rotation builders, the Hodge dual, the empty self-checks, and the same
// results inside a kernel.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"
#include "qorcu_vec_test_support.hpp"

#include <cmath>
#include <limits>

using namespace ridizur;
using qorcu_test::elem_of;
using qorcu_test::same_bytes;
using qorcu_test::size_of;

namespace {

// One name per helper for every vector type, so that the typed tests below serve all six; the
// 4-vector helpers take non-const references, hence the copies.
#define GEOM_NAMES(V)                                                     \
    QORCU_HD inline elem_of<V> dot_of(V a, V b) { return V##_dot(a, b); } \
    QORCU_HD inline elem_of<V> norm_of(V v) { return V##_norm(v); }       \
    QORCU_HD inline V normalize_of(V v) { return V##_normalize(v); }      \
    QORCU_HD inline V proj_of(V a, V b) { return V##_proj(a, b); }
GEOM_NAMES(cuvec2)
GEOM_NAMES(cuvec3)
GEOM_NAMES(cuvec4)
GEOM_NAMES(cuvec2f)
GEOM_NAMES(cuvec3f)
GEOM_NAMES(cuvec4f)
#undef GEOM_NAMES

template <class V>
class RealVectorGeometry : public testing::Test {};
TYPED_TEST_SUITE(RealVectorGeometry, qorcu_test::real_vector_types);

template <class M>
class Rotations3 : public testing::Test {};
using matrix3_types = testing::Types<cumat3, cumat3f>;
TYPED_TEST_SUITE(Rotations3, matrix3_types);

/// The vector type with every component `value`.
template <class V>
V filled(elem_of<V> value) {
    V v;
    for (int k = 0; k < size_of<V>; ++k) v[k] = value;
    return v;
}

template <class M>
double max_deviation_from_identity(const M& m) {
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(m(i, j) - (i == j ? 1.0 : 0.0)));
    return worst;
}

/// Every geometry helper of a vector type applied to repeatable inputs number i.
template <class V>
struct geometry_results {
    elem_of<V> dot, norm;
    V normalized, projected;

    QORCU_HD static geometry_results of(int i) {
        const V a = qorcu_test::sample_vec<V>(i), b = qorcu_test::sample_vec<V>(i, 1);
        return {dot_of(a, b), norm_of(a), normalize_of(a), proj_of(a, b)};
    }

    /// A kernel's results against the host's: the dot product may be fused on the GPU, within
    /// units of |a| |b| (its terms may cancel); the norm, and what is built on it, carries the
    /// single-precision square root in both forms, so its bound is a float's; the projection's is
    /// relative to |a|, its dot product's terms.
    static testing::AssertionResult close(const geometry_results& got, const geometry_results& want, int i) {
        using E = elem_of<V>;
        using qorcu_test::kernel_close;
        const V a = qorcu_test::sample_vec<V>(i), b = qorcu_test::sample_vec<V>(i, 1);
        const double norm_a = std::sqrt(double(dot_of(a, a))), norm_b = std::sqrt(double(dot_of(b, b)));
        constexpr double single = qorcu_test::fused_bound<float>;
        return qorcu_test::all_of(
            {kernel_close<E>("dot", got.dot, want.dot, qorcu_test::fused_bound<E>, norm_a * norm_b),
             kernel_close<E>("norm", got.norm, want.norm, single),
             kernel_close<E>("normalized", got.normalized, want.normalized, single),
             kernel_close<E>("projected", got.projected, want.projected, single, norm_a)});
    }
};

/// The builders of size 2 and 3, float forms in the second half of the results.
struct builders_results {
    double cross2, angle;
    cumat2 rot2;
    cumat2f rot2f;
    cuvec3 cross3, hodge_back;
    cumat3 rot3, hodge;
    cumat3f rot3f;
    float anglef;  // also fills what would otherwise be padding, so the bytes compare

    QORCU_HD static builders_results of(int i) {
        const cuvec3 a = qorcu_test::sample_vec<cuvec3>(i), b = qorcu_test::sample_vec<cuvec3>(i, 1);
        const cuvec3f af = qorcu_test::sample_vec<cuvec3f>(i);
        const double angle = qorcu_test::sample<double>(i, 5) * 3;
        const float anglef = qorcu_test::sample<float>(i, 5) * 3;
        builders_results r;
        r.cross2 = cuvec2_cross(cuvec2(a.x, a.y), cuvec2(b.x, b.y));
        r.angle = angle;
        r.rot2 = cumat2_rot_from_angle(angle);
        r.rot2f = cumat2f_rot_from_angle(anglef);
        r.cross3 = cuvec3_cross(a, b);
        r.hodge = hodge_dual(a);
        r.hodge_back = hodge_dual(r.hodge);
        r.rot3 = rotmat_from_axisangle(a, angle);
        r.rot3f = rotmat_from_axisangle(af, anglef);
        r.anglef = anglef;
        return r;
    }

    /// A kernel's results against the host's: cross products may be fused on the GPU, within
    /// units of |a| |b| (their terms may cancel); the rotations come from the GPU's own
    /// single-precision sine and cosine (and square root, for the axis); the duals are exact.
    static testing::AssertionResult close(const builders_results& got, const builders_results& want, int i) {
        using qorcu_test::kernel_close;
        using qorcu_test::kernel_same;
        const cuvec3 a = qorcu_test::sample_vec<cuvec3>(i), b = qorcu_test::sample_vec<cuvec3>(i, 1);
        const double ab = std::sqrt(cuvec3_dot(a, a)) * std::sqrt(cuvec3_dot(b, b));
        constexpr double fused = qorcu_test::fused_bound<double>, math = qorcu_test::device_math_bound<float>;
        return qorcu_test::all_of({kernel_close<double>("cross2", got.cross2, want.cross2, fused, ab),
                                   kernel_same<double>("angle", got.angle, want.angle),
                                   kernel_close<double>("rot2", got.rot2, want.rot2, math),
                                   kernel_close<float>("rot2f", got.rot2f, want.rot2f, math),
                                   kernel_close<double>("cross3", got.cross3, want.cross3, fused, ab),
                                   kernel_same<double>("hodge_back", got.hodge_back, want.hodge_back),
                                   kernel_close<double>("rot3", got.rot3, want.rot3, math),
                                   kernel_same<double>("hodge", got.hodge, want.hodge),
                                   kernel_close<float>("rot3f", got.rot3f, want.rot3f, math),
                                   kernel_same<float>("anglef", got.anglef, want.anglef)});
    }
};
static_assert(sizeof(builders_results) == 2 * sizeof(double) + sizeof(cumat2) + sizeof(cumat2f) + 2 * sizeof(cuvec3) +
                                              2 * sizeof(cumat3) + sizeof(cumat3f) + sizeof(float),
              "no padding");

}  // namespace

TEST(Geometry, DotAndCrossProducts) {
    EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, 4)), 11);
    EXPECT_EQ(cuvec3f_dot(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6)), 32);
    cuvec4 a(1, 2, 3, 4), b(5, 6, 7, 8);
    EXPECT_EQ(cuvec4_dot(a, b), 70);
    EXPECT_TRUE(same_bytes(a, cuvec4(1, 2, 3, 4)));

    EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1);
    EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(2, 3), cuvec2f(4, 5)), -2);
    EXPECT_TRUE(same_bytes(cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0)), cuvec3(0, 0, 1)));
    EXPECT_TRUE(same_bytes(cuvec3f_cross(cuvec3f(0, 1, 0), cuvec3f(0, 0, 1)), cuvec3f(1, 0, 0)));
    EXPECT_TRUE(same_bytes(cuvec3_cross(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), cuvec3(-3, 6, -3)));
}

TEST(Geometry, DoubleNormsCarrySinglePrecision) {
    EXPECT_EQ(cuvec3_norm(cuvec3(3, 4, 12)), 13);
    EXPECT_EQ(cuvec2_norm(cuvec2(1, 1)), 1.4142135381698608);
    EXPECT_EQ(cuvec2f_norm(cuvec2f(1, 1)), std::sqrt(2.0f));
    const cuvec2 unit = cuvec2_normalize(cuvec2(1, 1));
    EXPECT_EQ(unit.x, 0.7071067932881648);
    EXPECT_EQ(unit.y, 0.7071067932881648);
    // The sum of squares rounds to 0 in single precision, or overflows it.
    EXPECT_TRUE(same_bytes(cuvec3_normalize(cuvec3(1e-30, 0, 0)), cuvec3()));
    EXPECT_EQ(cuvec3_norm(cuvec3(1e20, 0, 0)), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(same_bytes(cuvec3_normalize(cuvec3(1e20, 0, 0)), cuvec3()));
    cuvec4 v(1, 2, 2, 4);
    EXPECT_EQ(cuvec4_norm(v), 5);
}

TYPED_TEST(RealVectorGeometry, ZeroNanOrOverflowingNormsNormaliseToZero) {
    using V = TypeParam;
    using E = elem_of<V>;
    for (E e : {E(0), std::numeric_limits<E>::quiet_NaN(), E(1e20)}) {
        const V n = normalize_of(filled<V>(e));
        EXPECT_TRUE(same_bytes(n, V())) << "components " << e;
        EXPECT_TRUE(same_bytes(proj_of(filled<V>(1), filled<V>(e)), V())) << "onto " << e;
    }
}

TYPED_TEST(RealVectorGeometry, NormalisedVectorsHaveUnitNormAndProjectionsLieAlongB) {
    using V = TypeParam;
    using E = elem_of<V>;
    const double tolerance = std::is_same<E, float>::value ? 1e-5 : 1e-6;
    for (int i = 0; i < 100; ++i) {
        const V a = qorcu_test::sample_vec<V>(i), b = qorcu_test::sample_vec<V>(i, 1);
        const V u = normalize_of(b);
        EXPECT_NEAR(norm_of(u), 1, tolerance) << i;
        // The result is exactly u * dot(a, u), and what remains of a is orthogonal to b.
        const V p = proj_of(a, b);
        EXPECT_TRUE(same_bytes(p, u * dot_of(a, u))) << i;
        EXPECT_NEAR(dot_of(a - p, u), 0, tolerance * (norm_of(a) + 1)) << i;
    }
    EXPECT_TRUE(same_bytes(cuvec2_proj(cuvec2(3, 4), cuvec2(2, 0)), cuvec2(3, 0)));
    EXPECT_TRUE(same_bytes(cuvec2_proj(cuvec2(3, 4), cuvec2(0, 0)), cuvec2(0, 0)));
    EXPECT_TRUE(same_bytes(cuvec2_normalize(cuvec2(0, 0)), cuvec2(0, 0)));
}

TYPED_TEST(RealVectorGeometry, NormalisingDividesEachComponentByTheNorm) {
    using V = TypeParam;
    using E = elem_of<V>;
    V subnormal_part = filled<V>(E(-3));  // a component whose quotient is subnormal
    subnormal_part[1] = std::numeric_limits<E>::denorm_min() * E(5);
    std::vector<V> cases = {filled<V>(E(1e-19)), filled<V>(E(3e18)), subnormal_part};
    for (int i = 0; i < 200; ++i) cases.push_back(qorcu_test::sample_vec<V>(i));
    for (const V& v : cases) {
        const E n = norm_of(v);
        ASSERT_GT(n, 0) << v[0];
        V want = v;
        for (int k = 0; k < qorcu_test::size_of<V>; ++k) want[k] = v[k] / n;  // one division each
        EXPECT_TRUE(same_bytes(normalize_of(v), want)) << v[0];
    }
}

TEST(Geometry, PlaneRotationTurnsCounterclockwise) {
    EXPECT_TRUE(same_bytes(cumat2_rot_from_angle(0.0), cumat2(1, -0.0, 0, 1)));
    for (double angle : {0.3, 1.0, -2.0, pi / 2, 3.0}) {
        const cuvec2 image = cumat2_rot_from_angle(angle) * cuvec2(1, 0);
        const float t = static_cast<float>(angle);
        EXPECT_EQ(image.x, static_cast<double>(std::cos(t))) << angle;
        EXPECT_EQ(image.y, static_cast<double>(std::sin(t))) << angle;
        const cuvec2f imagef = cumat2f_rot_from_angle(t) * cuvec2f(1, 0);
        EXPECT_EQ(imagef.x, std::cos(t));
        EXPECT_EQ(imagef.y, std::sin(t));
    }
    const cuvec2 quarter = cumat2_rot_from_angle(pi / 2) * cuvec2(1, 0);
    EXPECT_NEAR(quarter.x, 0, 1e-7);
    EXPECT_EQ(quarter.y, 1);
}

TEST(Geometry, AxisAngleRotationTurnsTheOtherWay) {
    const double c = -4.371138828673793e-08;
    const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 1), pi / 2);
    EXPECT_TRUE(same_bytes(r, cumat3(c, 1, 0, -1, c, 0, 0, 0, 1)));
    EXPECT_TRUE(same_bytes(rotmat_from_axisangle(cuvec3(0, 0, 2), pi / 2), r));
    // (1, 0, 0) goes to (c, -1, 0): clockwise seen from the tip of the axis.
    const cuvec3 image = r * cuvec3(1, 0, 0);
    EXPECT_TRUE(same_bytes(image, cuvec3(c, -1, 0)));
    EXPECT_TRUE(same_bytes(rotmat_from_axisangle(cuvec3(0, 0, 0), 1.0), cumat3_eye()));
    EXPECT_TRUE(same_bytes(rotmat_from_axisangle(cuvec3f(0, 0, 0), 1.0f), cumat3f_eye()));
}

TYPED_TEST(Rotations3, RotationsAreOrthogonalAndKeepTheirAxis) {
    using M = TypeParam;
    using V = qorcu_test::vec_of<M>;
    using E = elem_of<V>;
    for (int i = 0; i < 200; ++i) {
        const V axis = qorcu_test::sample_vec<V>(i);
        const E angle = qorcu_test::sample<E>(i, 5) * 3;
        M r = rotmat_from_axisangle(axis, angle);
        // The sine and cosine carry single precision in both forms.
        EXPECT_LT(max_deviation_from_identity(r * r.transpose()), 1e-6) << i;
        EXPECT_NEAR(r.det(), 1, 1e-6) << i;
        const V kept = r * axis;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(kept[k], axis[k], 2e-6 * (std::fabs(axis[k]) + 1000)) << i;
    }
}

TEST(Geometry, HodgeDualBothWays) {
    const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
    EXPECT_TRUE(same_bytes(h, cumat3(0, 3, -2, -3, 0, 1, 2, -1, 0)));
    EXPECT_TRUE(same_bytes(hodge_dual(h), cuvec3(1, 2, 3)));
    const cumat3f symmetric(1, 2, 3, 2, 5, 6, 3, 6, 9);
    EXPECT_TRUE(same_bytes(hodge_dual(symmetric), cuvec3f(0, 0, 0)));
    for (int i = 0; i < 100; ++i) {
        const cuvec3 v = qorcu_test::sample_vec<cuvec3>(i), w = qorcu_test::sample_vec<cuvec3>(i, 1);
        EXPECT_TRUE(same_bytes(hodge_dual(hodge_dual(v)), v)) << i;
        const cuvec3f vf = qorcu_test::sample_vec<cuvec3f>(i);
        EXPECT_TRUE(same_bytes(hodge_dual(hodge_dual(vf)), vf)) << i;
        // hodge_dual(v) w = w x v.
        EXPECT_TRUE(same_bytes(hodge_dual(v) * w, cuvec3_cross(w, v))) << i;
    }
}

TEST(Geometry, SelfChecksPrintNothing) {
    for (void (*check)() : {test_cuvec2_1, test_cuvec2f_1, test_cudavect_logic1, test_cudavectf_logic1})
        EXPECT_EQ(qorcu_test::capture_stdout(check), "");
}

TYPED_TEST(RealVectorGeometry, KernelGivesTheHostResults) {
    QORCU_NEEDS_DEVICE();
    using V = TypeParam;
    qorcu_test::expect_kernel_close_to_host<geometry_results<V>>(qorcu_test::of_index<geometry_results<V>>{}, 400,
                                                                 geometry_results<V>::close);
}

TEST(Geometry, KernelBuildsTheHostRotationsAndDuals) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_kernel_close_to_host<builders_results>(qorcu_test::of_index<builders_results>{}, 400,
                                                              builders_results::close);
}
