/// \file
/// The SIMD paths of the library's host loops, chosen once at run time from what the CPU runs:
/// SSE2 (every x86-64), AVX2, AVX-512. Every path performs the same IEEE operations on the same
/// operands as the scalar order of operations, lane by lane, so the bits never depend on the path.
/// The library is built for plain x86-64; only these loops are compiled for the wider ISAs.
#pragma once

namespace ridizur {
namespace util {

/// A SIMD path of the host loops; on a CPU that is not x86-64, sse2 names the portable loops.
enum class simd_path : int { sse2 = 0, avx2 = 1, avx512 = 2 };

/// The path's name: "sse2", "avx2" or "avx512".
const char* simd_path_name(simd_path p);

/// True when this CPU (and its operating system) runs the path.
bool simd_supported(simd_path p);

/// The path in use: the widest one supported, unless simd_use chose another.
simd_path simd_current();

/// Makes the host loops take path p from now on, for every thread (a check or a benchmark of
/// one path). 1, or -1 with the line "simd_use: this CPU cannot run <name>" when it is not
/// supported (the path in use then stays).
int simd_use(simd_path p);

}  // namespace util

namespace detail {

/// The sums of `count` consecutive whole tree leaves (32 elements each) from `first`, into
/// out[0 .. count): each leaf's pairwise tree as the tree reductions define it (across its rows
/// of 16 bytes first, then across the positions), on the path in use. Host only.
void tree_leaf_sums(const float* first, long long count, float* out);
void tree_leaf_sums(const double* first, long long count, double* out);
void tree_leaf_sums(const int* first, long long count, int* out);

/// The tree reductions' extremes' keys of x[0 .. k) merged into *lo and *hi, for the largest k
/// up to count that the path takes in whole steps of four registers; returns k.
/// Keys order as the numbers do, NaN keyed as nothing; on the path in use. Host only.
long long tree_extreme_keys(const float* x, long long count, int* lo, int* hi);
long long tree_extreme_keys(const double* x, long long count, long long* lo, long long* hi);
long long tree_extreme_keys(const int* x, long long count, int* lo, int* hi);

}  // namespace detail
}  // namespace ridizur
