// The host loops' SIMD paths: one body per loop, written on GCC's generic vectors of W 16-byte
// rows and inlined into one function per ISA (compiled for that ISA alone), and the choice of the
// path, made once from the CPU's features. The library's other code stays plain x86-64.
#include "qorculib3/qorcu_hostsimd.hpp"

#include "qorculib3/qorcu_constants.hpp"
#include "detail/qorcu_device_ops.hpp"

#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

// The loops' wide vectors never cross a call (their functions are inlined): no ABI to warn about.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ridizur {
namespace {

using util::simd_path;

#define QORCU_SIMD_INLINE inline __attribute__((always_inline))

constexpr int leaf_elements = 32;

/// W consecutive 16-byte rows of E (W = 1, 2, 4: an SSE2, AVX2 or AVX-512 register).
template <class E, int W>
struct rows_of {
    typedef E type __attribute__((vector_size(16 * W)));
};

/// The two registers side by side, a in the low half.
template <class V>
QORCU_SIMD_INLINE auto joined(V a, V b) {
    constexpr int n = sizeof(V) / sizeof(a[0]);
    if constexpr (n == 2)
        return __builtin_shufflevector(a, b, 0, 1, 2, 3);
    else if constexpr (n == 4)
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

/// Row r of the W leaves from `leaf` (32 elements apart): 16-byte lane w holds leaf w's row.
template <class E, int W>
QORCU_SIMD_INLINE typename rows_of<E, W>::type row_of_leaves(const E* leaf, int r) {
    if constexpr (W == 1) {
        typename rows_of<E, 1>::type v;
        std::memcpy(&v, leaf + r * (16 / int(sizeof(E))), 16);
        return v;
    } else {
        return joined(row_of_leaves<E, W / 2>(leaf, r), row_of_leaves<E, W / 2>(leaf + W / 2 * leaf_elements, r));
    }
}

/// v with each element swapped with the one D lanes away (D = 1 or 2).
template <int D, class V, std::size_t... I>
QORCU_SIMD_INLINE V swapped(V v, std::index_sequence<I...>) {
    return __builtin_shufflevector(v, v, (I ^ D)...);
}

/// The tree over each 16-byte lane's L positions, (p0 + p1) + (p2 + p3) or p0 + p1, in packed
/// additions: position 0 of each lane ends with its lane's root (a + b == b + a to the bit, and a
/// NaN's bits are settled by the caller).
template <class E, int W>
QORCU_SIMD_INLINE typename rows_of<E, W>::type positions_tree(typename rows_of<E, W>::type v) {
    constexpr int L = 16 / int(sizeof(E));
    const auto lanes = std::make_index_sequence<std::size_t(L * W)>();
    v = v + swapped<1>(v, lanes);
    if constexpr (L == 4) v = v + swapped<2>(v, lanes);
    return v;
}

/// Leaf sums, W leaves a step: the rows' pairwise tree in packed additions (lane w of every
/// register belongs to leaf w, so each lane adds what the scalar tree adds), then each leaf's
/// positions. E is unsigned for int sums, whose additions wrap.
template <class E, int W>
QORCU_SIMD_INLINE void leaf_sums(const E* first, long long count, E* out) {
    constexpr int R = leaf_elements / (16 / int(sizeof(E)));
    long long m = 0;
    for (; m + W <= count; m += W) {
        typename rows_of<E, W>::type v[R];
        for (int r = 0; r < R; ++r) v[r] = row_of_leaves<E, W>(first + m * leaf_elements, r);
        for (int n = R; n > 1; n /= 2)
            for (int i = 0; i < n / 2; ++i) v[i] = v[2 * i] + v[2 * i + 1];
        const typename rows_of<E, W>::type roots = positions_tree<E, W>(v[0]);
        for (int w = 0; w < W; ++w) out[m + w] = roots[w * (16 / int(sizeof(E)))];
    }
    if constexpr (W > 1) leaf_sums<E, 1>(first + m * leaf_elements, count - m, out + m);
}

/// The extremes' keys of a register of elements (the tree reductions' keys: the bits of an int;
/// a float's bits with the magnitude flipped where negative, NaN keyed as nothing), merged into
/// lo and hi. K is the signed integer type of the elements' width.
template <class E, class K, class V>
QORCU_SIMD_INLINE void merge_keys(V b, V& lo, V& hi) {
    V key_lo = b, key_hi = b;
    if constexpr (!std::is_integral_v<E>) {
        constexpr K top = std::numeric_limits<K>::max();  // every bit but the sign
        constexpr K inf = sizeof(K) == 8 ? K(0x7ff0000000000000LL) : K(0x7f800000);
        const V key = b ^ ((b >> (8 * int(sizeof(K)) - 1)) & top);
        const V nan = (b & top) > inf;  // all ones where NaN
        key_lo = (key & ~nan) | (nan & top);
        key_hi = (key & ~nan) | (nan & std::numeric_limits<K>::min());
    }
    lo = key_lo < lo ? key_lo : lo;
    hi = key_hi > hi ? key_hi : hi;
}

/// Merges the keys of the first count / (4 registers) * (4 registers) elements from x into *lo
/// and *hi; returns how many it took (the caller keys the rest).
template <class E, class K, int W>
QORCU_SIMD_INLINE long long extreme_keys(const E* x, long long count, K* lo, K* hi) {
    using V = typename rows_of<K, W>::type;
    constexpr int lanes = 16 * W / int(sizeof(K)), unroll = 4;
    V vlo[unroll], vhi[unroll];
    for (int u = 0; u < unroll; ++u)
        for (int i = 0; i < lanes; ++i) vlo[u][i] = *lo, vhi[u][i] = *hi;
    constexpr long long step = static_cast<long long>(unroll) * lanes;
    long long e = 0;
    for (; e + step <= count; e += step)
        for (int u = 0; u < unroll; ++u) {
            V b;
            std::memcpy(&b, x + e + u * lanes, sizeof b);
            merge_keys<E, K>(b, vlo[u], vhi[u]);
        }
    for (int u = 1; u < unroll; ++u) {
        vlo[0] = vlo[u] < vlo[0] ? vlo[u] : vlo[0];
        vhi[0] = vhi[u] > vhi[0] ? vhi[u] : vhi[0];
    }
    for (int i = 0; i < lanes; ++i) {
        *lo = vlo[0][i] < *lo ? vlo[0][i] : *lo;
        *hi = vhi[0][i] > *hi ? vhi[0][i] : *hi;
    }
    return e;
}

// One function per path and element type: the same body, compiled for the path's ISA.
template <class E>
void leaf_sums_sse2(const E* first, long long count, E* out) {
    leaf_sums<E, 1>(first, count, out);
}
#if defined(__x86_64__)
template <class E>
__attribute__((target("avx2"))) void leaf_sums_avx2(const E* first, long long count, E* out) {
    leaf_sums<E, 2>(first, count, out);
}
template <class E>
__attribute__((target("avx512f"))) void leaf_sums_avx512(const E* first, long long count, E* out) {
    leaf_sums<E, 4>(first, count, out);
}
#endif

template <class E, class K>
long long extreme_keys_sse2(const E* x, long long count, K* lo, K* hi) {
    return extreme_keys<E, K, 1>(x, count, lo, hi);
}
#if defined(__x86_64__)
template <class E, class K>
__attribute__((target("avx2"))) long long extreme_keys_avx2(const E* x, long long count, K* lo, K* hi) {
    return extreme_keys<E, K, 2>(x, count, lo, hi);
}
template <class E, class K>
__attribute__((target("avx512f"))) long long extreme_keys_avx512(const E* x, long long count, K* lo, K* hi) {
    return extreme_keys<E, K, 4>(x, count, lo, hi);
}
#endif

/// The paths' functions of a loop, by simd_path.
template <class F>
struct by_path {
    F paths[3];
    F operator[](simd_path p) const { return paths[int(p)]; }
};

template <class E>
constexpr by_path<void (*)(const E*, long long, E*)> leaf_sums_paths{{
#if defined(__x86_64__)
    leaf_sums_sse2<E>, leaf_sums_avx2<E>, leaf_sums_avx512<E>
#else
    leaf_sums_sse2<E>, leaf_sums_sse2<E>, leaf_sums_sse2<E>
#endif
}};

template <class E, class K>
constexpr by_path<long long (*)(const E*, long long, K*, K*)> extreme_keys_paths{{
#if defined(__x86_64__)
    extreme_keys_sse2<E, K>, extreme_keys_avx2<E, K>, extreme_keys_avx512<E, K>
#else
    extreme_keys_sse2<E, K>, extreme_keys_sse2<E, K>, extreme_keys_sse2<E, K>
#endif
}};

simd_path widest_supported() {
    for (simd_path p : {simd_path::avx512, simd_path::avx2})
        if (util::simd_supported(p)) return p;
    return simd_path::sse2;
}

std::atomic<int>& path_in_use() {
    static std::atomic<int> path{int(widest_supported())};
    return path;
}

}  // namespace

namespace util {

const char* simd_path_name(simd_path p) {
    static const char* const names[] = {"sse2", "avx2", "avx512"};
    return names[int(p)];
}

bool simd_supported(simd_path p) {
#if defined(__x86_64__)
    // The CPU's features and the registers' state saved by the system (libgcc reads both), read
    // first so that this holds in static constructors too.
    __builtin_cpu_init();
    switch (p) {
    case simd_path::sse2: return true;
    case simd_path::avx2: return __builtin_cpu_supports("avx2");
    case simd_path::avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return p == simd_path::sse2;
#endif
}

simd_path simd_current() { return simd_path(path_in_use().load(std::memory_order_relaxed)); }

int simd_use(simd_path p) {
    if (!simd_supported(p)) {
        detail::print_report("simd_use: this CPU cannot run %s\n", simd_path_name(p));
        return qorcu_failure;
    }
    path_in_use().store(int(p), std::memory_order_relaxed);
    return qorcu_success;
}

}  // namespace util

namespace detail {

void tree_leaf_sums(const float* first, long long count, float* out) {
    leaf_sums_paths<float>[util::simd_current()](first, count, out);
}
void tree_leaf_sums(const double* first, long long count, double* out) {
    leaf_sums_paths<double>[util::simd_current()](first, count, out);
}
void tree_leaf_sums(const int* first, long long count, int* out) {
    // int sums wrap: the same additions on the unsigned bits
    leaf_sums_paths<unsigned>[util::simd_current()](reinterpret_cast<const unsigned*>(first), count,
                                                    reinterpret_cast<unsigned*>(out));
}

long long tree_extreme_keys(const float* x, long long count, int* lo, int* hi) {
    return extreme_keys_paths<float, int>[util::simd_current()](x, count, lo, hi);
}
long long tree_extreme_keys(const double* x, long long count, long long* lo, long long* hi) {
    return extreme_keys_paths<double, long long>[util::simd_current()](x, count, lo, hi);
}
long long tree_extreme_keys(const int* x, long long count, int* lo, int* hi) {
    return extreme_keys_paths<int, int>[util::simd_current()](x, count, lo, hi);
}

}  // namespace detail
}  // namespace ridizur
