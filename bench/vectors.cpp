// Vector and matrix operations over arrays of 1M values, qorculib3 against GLM in the same run:
// cuvec3 add, dot, cross and normalize, cumat4 product and inverse, cumat3 determinant, and the
// float forms of normalize and inverse (cuvec3f, cumat4f). The summary after the table gives, per
// operation, the median time of qorculib3 over GLM's, and which build of the cumat4 inverse ran.
//
// Run: bench_vectors (5 repetitions, medians, by default; Google Benchmark flags pass on).
#include <qorculib3/qorculib3.hpp>

#include <benchmark/benchmark.h>

#include "median_reporter.hpp"

#if defined(QORCU_HAVE_GLM)
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#endif

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

using namespace ridizur;

namespace {

// Input arrays, output arrays and the loop in run all use this one length, and elements are
// indexed without a bounds check, so the three must stay equal. The largest slot number, about 16
// * 2^20 for the 4x4 matrices, still fits easily in unsigned.
constexpr int count = 1 << 20;

/// A repeatable value in [-1, 1] (plus `diag` where asked) for slot k.
double value(unsigned k, double diag = 0) {
    // Unsigned arithmetic wraps, so the product is well defined for every k and the sequence is
    // the same on each run.
    const unsigned h = (k * 2654435761u) ^ (k >> 7);
    // The remainder runs from 0 to 20000, which gives steps of 0.0001 from -1 to 1. For k = 1, h
    // is 2654435761, the remainder is 3046 and the result is -0.6954; k = 0 gives exactly -1.
    return static_cast<double>(h % 20001u) / 10000.0 - 1.0 + diag;
}

template <class V = cuvec3>
std::vector<V> vectors(unsigned salt) {
    using E = decltype(V{}.x);
    std::vector<V> v(count);
    // Each vector takes three consecutive slots, and salt shifts the whole sequence. With salt 7,
    // element i's x uses slot 3i + 7, which is the y of element i + 2 under salt 0, so the two
    // operands of a benchmark differ at each index. E rounds the double to the vector's own scalar
    // type.
    for (unsigned i = 0; i < count; ++i)
        v[i] = V(E(value(3 * i + salt)), E(value(3 * i + 1 + salt)), E(value(3 * i + 2 + salt)));
    return v;
}

/// Well-conditioned matrices: entries in [-1, 1] plus 4 on the diagonal.
template <class M, int n>
std::vector<M> matrices(unsigned salt) {
    using E = std::remove_reference_t<decltype(M{}.dat[0])>;
    std::vector<M> m(count);
    // The diagonal is picked by k, not by the salted slot, so salt never moves it: k = 0, 5, 10,
    // 15 for n = 4 and k = 0, 4, 8 for n = 3. Those entries end up in [3, 5].
    for (unsigned i = 0; i < count; ++i)
        for (int k = 0; k < n * n; ++k) m[i].dat[k] = E(value(n * n * i + k + salt, k % (n + 1) == 0 ? 4 : 0));
    return m;
}

/// Times `op(i)` over every index; `out` is the array op writes.
template <class Out, class Op>
void run(benchmark::State& state, std::vector<Out>& out, Op op) {
    // Timing starts when this loop does, so the arrays that callers build beforehand are not
    // measured. Each pass overwrites the same out, which the caller must have sized to count.
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) out[i] = op(i);
        // Exposing the pointer and then clobbering memory makes the compiler treat the stored
        // results as read; without the pair it could drop the stores, and the work behind them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts single operations rather than passes, so the reported rate is elements per second.
    state.SetItemsProcessed(state.iterations() * count);
}

// ---- qorculib3

void ours_add(benchmark::State& state) {
    // Salts 0 and 7 must match those in glm_add, or the two sides would time different inputs; the
    // other pairs depend on the same agreement.
    const auto a = vectors(0), b = vectors(7);
    std::vector<cuvec3> out(count);
    run(state, out, [&](int i) { return a[i] + b[i]; });
}
void ours_dot(benchmark::State& state) {
    const auto a = vectors(0), b = vectors(7);
    std::vector<double> out(count);
    run(state, out, [&](int i) { return cuvec3_dot(a[i], b[i]); });
}
void ours_cross(benchmark::State& state) {
    const auto a = vectors(0), b = vectors(7);
    std::vector<cuvec3> out(count);
    run(state, out, [&](int i) { return cuvec3_cross(a[i], b[i]); });
}
void ours_normalize(benchmark::State& state) {
    const auto a = vectors(0);
    std::vector<cuvec3> out(count);
    run(state, out, [&](int i) { return cuvec3_normalize(a[i]); });
}
void ours_normalize_f(benchmark::State& state) {
    // The same sequence as the double benchmark, rounded to float as it is stored.
    const auto a = vectors<cuvec3f>(0);
    std::vector<cuvec3f> out(count);
    run(state, out, [&](int i) { return cuvec3f_normalize(a[i]); });
}
void ours_mat4_product(benchmark::State& state) {
    const auto a = matrices<cumat4, 4>(0), b = matrices<cumat4, 4>(5);
    std::vector<cumat4> out(count);
    run(state, out, [&](int i) { return a[i] * b[i]; });
}
void ours_mat4_inverse(benchmark::State& state) {
    auto a = matrices<cumat4, 4>(0);
    std::vector<cumat4> out(count);
    run(state, out, [&](int i) { return a[i].inverse(); });
}
void ours_mat4f_inverse(benchmark::State& state) {
    auto a = matrices<cumat4f, 4>(0);
    std::vector<cumat4f> out(count);
    run(state, out, [&](int i) { return a[i].inverse(); });
}
void ours_mat3_det(benchmark::State& state) {
    auto a = matrices<cumat3, 3>(0);
    std::vector<double> out(count);
    run(state, out, [&](int i) { return a[i].det(); });
}

#if defined(QORCU_HAVE_GLM)
// ---- GLM, on the same values

template <class G = glm::dvec3, class V = cuvec3>
std::vector<G> glm_vectors(unsigned salt) {
    // Converting the qorculib3 array, instead of generating afresh, keeps any rounding to float
    // identical on both sides.
    const auto ours = vectors<V>(salt);
    std::vector<G> v(count);
    for (int i = 0; i < count; ++i) v[i] = G(ours[i].x, ours[i].y, ours[i].z);
    return v;
}
/// GLM stores columns too, so the elements copy over in storage order.
template <class G, class M, int n>
std::vector<G> glm_matrices(unsigned salt) {
    const auto ours = matrices<M, n>(salt);
    std::vector<G> m(count);
    // The first GLM index is the column and the second the row: for n = 4, k = 6 goes to column 1,
    // row 2.
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < n * n; ++k) m[i][k / n][k % n] = ours[i].dat[k];
    return m;
}

void glm_add(benchmark::State& state) {
    const auto a = glm_vectors(0), b = glm_vectors(7);
    std::vector<glm::dvec3> out(count);
    run(state, out, [&](int i) { return a[i] + b[i]; });
}
void glm_dot(benchmark::State& state) {
    const auto a = glm_vectors(0), b = glm_vectors(7);
    std::vector<double> out(count);
    run(state, out, [&](int i) { return glm::dot(a[i], b[i]); });
}
void glm_cross(benchmark::State& state) {
    const auto a = glm_vectors(0), b = glm_vectors(7);
    std::vector<glm::dvec3> out(count);
    run(state, out, [&](int i) { return glm::cross(a[i], b[i]); });
}
void glm_normalize(benchmark::State& state) {
    const auto a = glm_vectors(0);
    std::vector<glm::dvec3> out(count);
    run(state, out, [&](int i) { return glm::normalize(a[i]); });
}
void glm_normalize_f(benchmark::State& state) {
    const auto a = glm_vectors<glm::vec3, cuvec3f>(0);
    std::vector<glm::vec3> out(count);
    run(state, out, [&](int i) { return glm::normalize(a[i]); });
}
void glm_mat4_product(benchmark::State& state) {
    // The template arguments name the GLM type, the qorculib3 type it is copied from, and the
    // dimension, which has to fit both.
    const auto a = glm_matrices<glm::dmat4, cumat4, 4>(0), b = glm_matrices<glm::dmat4, cumat4, 4>(5);
    std::vector<glm::dmat4> out(count);
    run(state, out, [&](int i) { return a[i] * b[i]; });
}
void glm_mat4_inverse(benchmark::State& state) {
    const auto a = glm_matrices<glm::dmat4, cumat4, 4>(0);
    std::vector<glm::dmat4> out(count);
    run(state, out, [&](int i) { return glm::inverse(a[i]); });
}
void glm_mat4f_inverse(benchmark::State& state) {
    const auto a = glm_matrices<glm::mat4, cumat4f, 4>(0);
    std::vector<glm::mat4> out(count);
    run(state, out, [&](int i) { return glm::inverse(a[i]); });
}
void glm_mat3_det(benchmark::State& state) {
    const auto a = glm_matrices<glm::dmat3, cumat3, 3>(0);
    std::vector<double> out(count);
    run(state, out, [&](int i) { return glm::determinant(a[i]); });
}
#endif

// One row of the table: op is both the printed label and the prefix of the registered benchmark
// names, so it must be unique. glm is null in a build without GLM.
struct comparison {
    const char* op;
    void (*ours)(benchmark::State&);
    void (*glm)(benchmark::State&);
};

#if defined(QORCU_HAVE_GLM)
#define QORCU_GLM(f) f
#else
// Discards its argument, so the table compiles even though the glm_ functions are not declared in
// this build.
#define QORCU_GLM(f) nullptr
#endif

// Row order sets both the order of registration and the order of the printed ratios.
const comparison comparisons[] = {
    {"cuvec3 add", ours_add, QORCU_GLM(glm_add)},
    {"cuvec3 dot", ours_dot, QORCU_GLM(glm_dot)},
    {"cuvec3 cross", ours_cross, QORCU_GLM(glm_cross)},
    {"cuvec3 normalize", ours_normalize, QORCU_GLM(glm_normalize)},
    {"cumat4 product", ours_mat4_product, QORCU_GLM(glm_mat4_product)},
    {"cumat4 inverse", ours_mat4_inverse, QORCU_GLM(glm_mat4_inverse)},
    {"cumat3 det", ours_mat3_det, QORCU_GLM(glm_mat3_det)},
    {"cuvec3f normalize", ours_normalize_f, QORCU_GLM(glm_normalize_f)},
    {"cumat4f inverse", ours_mat4f_inverse, QORCU_GLM(glm_mat4f_inverse)},
};

/// Per operation the ratio of the median real times, qorculib3 / GLM.
void print_ratios(const qorcu_bench::median_reporter& times) {
    std::printf("\nmedian time, qorculib3 / GLM (1M values each):\n");
    for (const comparison& c : comparisons) {
        // These names must be spelled exactly as main registers them. A ratio of 0.50 means
        // qorculib3 took half of GLM's time.
        const double ratio = times.ratio(std::string(c.op) + "/qorculib3", std::string(c.op) + "/glm");
        // An operation without a usable ratio comes back as NaN and gets no row.
        if (!std::isnan(ratio)) std::printf("  %-18s %6.2f\n", c.op, ratio);
    }
#if QORCU_INVERSE4_AVX
    // The choice is made at run time from the CPU, so the same binary can print either name on
    // different machines.
    std::printf("  the cumat4 inverse's build on this CPU: %s\n", detail::cpu_has_avx() ? "AVX" : "baseline");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    for (const comparison& c : comparisons) {
        benchmark::RegisterBenchmark((std::string(c.op) + "/qorculib3").c_str(), c.ours)->Unit(benchmark::kMillisecond);
        // Without a GLM counterpart only the qorculib3 side is registered.
        if (c.glm)
            benchmark::RegisterBenchmark((std::string(c.op) + "/glm").c_str(), c.glm)->Unit(benchmark::kMillisecond);
    }
    // Registration has to be finished by now; print_ratios is handed over as the callback that
    // receives the medians, and the result becomes the exit code.
    return qorcu_bench::run_benchmarks(argc, argv, print_ratios);
}
