// The tree reductions: one fixed order of operations (leaves, columns, pairwise trees) shared by
// the kernels and the host workers, the device forms on the driver's stream-ordered run, and the
// host forms.
#include "qorculib3/qorcuarray_tree.hpp"

#include "qorculib3/qorcu_constants.hpp"
#include "qorculib3/qorcu_cputhreading.hpp"
#include "qorculib3/qorcu_hostsimd.hpp"
#include "detail/qorcu_driver.hpp"
#include "detail/qorcu_element_types.hpp"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__CUDA_ARCH__)
#define QORCU_TREE_UNROLL _Pragma("unroll")
#else
#define QORCU_TREE_UNROLL
#endif

namespace ridizur {

namespace {

// ---- the order of operations -------------------------------------------------------------------

constexpr int leaf_elements = 32;
constexpr long long default_columns = 65536;
constexpr int column_rows_log2 = 4;                 // a column holds at most 16 leaves
constexpr int column_depth = column_rows_log2 + 1;  // levels of the tree over them
constexpr int group_values = 256;                   // a combine step makes one level-8 node of the tree above
constexpr int batch_values = 16;                    // ... from 16 batches of 16 values, each loaded at once
constexpr int batch_depth = 4;                      // log2 of the batches in a group

/// Elements of T in 16 bytes, the width of one 128-bit load.
template <class T>
constexpr int lanes = 16 / int(sizeof(T));

struct tree_plan {
    long long leaves;
    long long columns;
};

tree_plan plan_of(long long N) {
    const long long leaves = (N + leaf_elements - 1) / leaf_elements;
    constexpr long long max_rows = 1LL << column_rows_log2;
    const long long spread = (leaves + max_rows - 1) / max_rows;
    return {leaves, leaves <= default_columns ? leaves : spread > default_columns ? spread : default_columns};
}

template <class T>
QORCU_HD inline T quiet_nan() {
    if constexpr (std::is_same_v<T, float>)
        return fnan;
    else
        return nan;
}

/// The library's quiet NaN for any NaN: which NaN an addition passes on differs between CPUs and
/// GPUs, the result's bits must not.
template <class T>
QORCU_HD inline T settled(T v) {
    if constexpr (std::is_integral_v<T>)
        return v;
    else
        return v != v ? quiet_nan<T>() : v;
}

/// Sums: -0 is the exact identity (x + -0 == x for every x, +0 and -0 included), so a leaf padded
/// with it, or a tree node without a right half, is the sum of what is there.
template <class T>
struct sum_op {
    using value = T;
    static constexpr bool needs_tree = !std::is_integral_v<T>;  // integer sums wrap: any order
    QORCU_HD static T identity() {
        if constexpr (std::is_integral_v<T>)
            return T(0);
        else
            return T(-0.0);
    }
    QORCU_HD static T of(T x) { return x; }
    QORCU_HD static T combine(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            return T(U(a) + U(b));  // two's complement wrap, as a GPU's adds do
        } else {
            return a + b;
        }
    }
};

/// Extremes work on integer keys that order as the elements do, -inf < ... < -0 < +0 < ... <
/// +inf, with NaN keyed as nothing (the identity: the top key for the minimum, the bottom one for
/// the maximum). Integer minimum and maximum are associative and commutative, so any order of
/// operations gives the same keys, and they are single instructions on CPUs and GPUs alike.
template <class T>
struct extremes_key {
    using type = std::conditional_t<sizeof(T) == 8, long long, int>;
    static constexpr type top = sizeof(T) == 8 ? LLONG_MAX : INT_MAX;
    static constexpr type bottom = sizeof(T) == 8 ? LLONG_MIN : INT_MIN;

    QORCU_HD static type raw(T x) {
        type b;
        memcpy(&b, &x, sizeof b);
        return b;
    }
    /// The key of a number: negative floats flip their magnitude bits, so that keys of larger
    /// numbers are larger; -0 keys as -1, below +0's 0.
    QORCU_HD static type of_number(T x) {
        if constexpr (std::is_integral_v<T>) {
            return x;
        } else {
            const type b = raw(x);
            return b ^ ((b >> (8 * sizeof(T) - 1)) & top);  // top: every bit but the sign
        }
    }
    QORCU_HD static bool is_nan(T x) {
        if constexpr (std::is_integral_v<T>)
            return false;
        else
            return (raw(x) & top) > (sizeof(T) == 8 ? 0x7ff0000000000000LL : 0x7f800000);  // above +inf's bits
    }
    QORCU_HD static T number(type k) {
        if constexpr (std::is_integral_v<T>) return k;
        const type b = k ^ ((k >> (8 * sizeof(T) - 1)) & top);
        T x;
        memcpy(&x, &b, sizeof x);
        return x;
    }
};

template <class T>
struct extremes_of {
    typename extremes_key<T>::type lo, hi;
};

template <class T>
struct minmax_op {
    using key = extremes_key<T>;
    using value = extremes_of<T>;
    static constexpr bool needs_tree = false;
    QORCU_HD static value identity() { return {key::top, key::bottom}; }
    QORCU_HD static value of(T x) {
        const bool nan_element = key::is_nan(x);
        const typename key::type k = key::of_number(x);
        return {nan_element ? key::top : k, nan_element ? key::bottom : k};
    }
    QORCU_HD static value combine(value a, value b) { return {b.lo < a.lo ? b.lo : a.lo, b.hi > a.hi ? b.hi : a.hi}; }
    /// The number of a minimum's or maximum's key; the library's quiet NaN where every element was NaN.
    QORCU_HD static T lowest(value v) { return number_or_nan(v.lo, key::top); }
    QORCU_HD static T highest(value v) { return number_or_nan(v.hi, key::bottom); }

private:
    QORCU_HD static T number_or_nan(typename key::type k, typename key::type nothing) {
        if constexpr (std::is_integral_v<T>)
            return k;  // every key is a number
        else
            return k == nothing ? quiet_nan<T>() : key::number(k);
    }
};

/// The pairwise tree over values pushed one by one (value k with `before` = k): level[k] holds a
/// finished subtree of 2^k values wherever bit k of the count is set, as in a binary counter.
/// At most 2^Depth - 1 values. Recursion over the level, not a loop, so that every index is a
/// constant and the levels live in registers.
template <class Op, int Depth>
struct pairwise_stack {
    using value = typename Op::value;
    value level[Depth];

    QORCU_HD pairwise_stack() {
        QORCU_TREE_UNROLL
        for (int k = 0; k < Depth; ++k) level[k] = Op::identity();  // never read before written; says so
    }
    QORCU_HD void push(value v, unsigned long long before) { push_from<0>(v, before); }
    /// The root over `count` pushed values: the finished subtrees, smallest first, each joined
    /// on the left of what follows it.
    QORCU_HD value result(unsigned long long count) const { return result_from<0>(count, Op::identity(), false); }

private:
    template <int K>
    QORCU_HD void push_from(value v, unsigned long long before) {
        if constexpr (K < Depth) {
            if (((before >> K) & 1) == 0) {
                level[K] = v;
                return;
            }
            push_from<K + 1>(Op::combine(level[K], v), before);
        }
    }
    template <int K>
    QORCU_HD value result_from(unsigned long long count, value root, bool started) const {
        if constexpr (K < Depth) {
            if (((count >> K) & 1) != 0) {
                root = started ? Op::combine(level[K], root) : level[K];
                started = true;
            }
            return result_from<K + 1>(count, root, started);
        } else {
            return root;
        }
    }
};

/// For an order-free operation a running value does: same bits, fewer registers.
template <class Op>
struct running_fold {
    using value = typename Op::value;
    value acc = Op::identity();
    QORCU_HD void push(value v, unsigned long long) { acc = Op::combine(acc, v); }
    QORCU_HD value result(unsigned long long) const { return acc; }
};

template <class Op, int Depth>
using accumulator = std::conditional_t<Op::needs_tree, pairwise_stack<Op, Depth>, running_fold<Op>>;

/// The pairwise tree over Count values of each of Stride interleaved sequences, v[i * Stride + p]
/// being value i of sequence p; the roots end in v[0 .. Stride). Recursion over the levels, so
/// that every index is a constant.
template <class Op, int Count, int Stride, class V>
QORCU_HD inline void pairwise_levels(V* v) {
    if constexpr (Count > 1) {
        QORCU_TREE_UNROLL
        for (int i = 0; i < Count / 2; ++i) {
            QORCU_TREE_UNROLL
            for (int p = 0; p < Stride; ++p)
                v[i * Stride + p] = Op::combine(v[2 * i * Stride + p], v[(2 * i + 1) * Stride + p]);
        }
        pairwise_levels<Op, Count / 2, Stride>(v);
    }
}

/// A leaf's tree over its 32 values, v[r * L + p] being position p of row r: across the rows
/// first for each position, then across the positions.
template <class Op, class T>
QORCU_HD inline typename Op::value leaf_tree(typename Op::value (&v)[leaf_elements]) {
    constexpr int L = lanes<T>;
    pairwise_levels<Op, leaf_elements / L, L>(v);
    pairwise_levels<Op, L, 1>(v);
    return v[0];
}

/// The leaf whose first element is x[Phase], of the values loaded into x (Phase > 0: one more
/// 16-byte load, reaching that far into the next leaf).
template <class Op, int Phase, class T>
QORCU_HD inline typename Op::value loaded_leaf(const T* x) {
    typename Op::value v[leaf_elements];
    QORCU_TREE_UNROLL
    for (int e = 0; e < leaf_elements; ++e) v[e] = Op::of(x[e + Phase]);
    return leaf_tree<Op, T>(v);
}

/// A leaf read element by element; positions at or past `count` hold the identity.
template <class Op, class T>
QORCU_HD inline typename Op::value scalar_leaf(const T* leaf, long long count) {
    typename Op::value v[leaf_elements];
    QORCU_TREE_UNROLL
    for (int e = 0; e < leaf_elements; ++e) v[e] = e < count ? Op::of(qorcu_ld(leaf + e)) : Op::identity();
    return leaf_tree<Op, T>(v);
}

/// True when leaf m can be read by vector_leaf<Phase>: its loads stay inside [0, N).
template <class T, int Phase>
QORCU_HD inline bool vector_readable(long long first, long long N) {
    if constexpr (Phase == 0)
        return first + leaf_elements <= N;
    else
        return first >= Phase && first + leaf_elements + lanes<T> - Phase <= N;
}

// ---- the pass over the elements: a warp's 32 columns at a time ----------------------------------
// Lane l of a warp makes column c0 + l, the warp's leaves of a row being 32 consecutive leaves.
// Each thread reading its own leaf, a load instruction of the warp would touch 32 sectors for
// 512 bytes; instead the warp reads the row's leaves in address order (instruction j, lane l: the
// 16 bytes 512 j + 16 l past the start), writes them to its tile and reads its own leaf back from
// there. A leaf of doubles (256 bytes) goes through the tile in two parts of 128 bytes.

/// The 16 bytes of a 128-bit load.
struct alignas(16) chunk {
    unsigned char bytes[16];
};

constexpr int part_chunks = 8;  // 16-byte chunks of each leaf that a round moves through the tile
constexpr int warp_lanes = 32;
constexpr int leaves_per_load = warp_lanes / part_chunks;  // the leaves that one load instruction reads

template <class T>
constexpr int leaf_chunks = leaf_elements / lanes<T>;
template <class T>
constexpr int leaf_parts = leaf_chunks<T> / part_chunks;

/// Where chunk q of a round (chunk q % 8 of leaf q / 8) lies in the tile: a leaf's chunks in
/// consecutive slots and one slot between leaves, so that the 8 lanes reading chunk k of their 8
/// leaves at once reach 8 different banks, and a lane's slots are its first one plus constants.
QORCU_HD constexpr int tile_slot(int q) { return q + q / part_chunks; }
constexpr int tile_chunks = tile_slot(warp_lanes * part_chunks) + 1;  // and the one past the warp's leaves

/// True when the 16 bytes from element s lie inside [0, N).
template <class T>
QORCU_HD inline bool chunk_inside(long long s, long long N) {
    return s >= 0 && s + lanes<T> <= N;
}

/// Rows k >= 0 with k * stride <= room: the rows of a column whose test `start + k * stride <=
/// limit` holds, for room = limit - start (at most the rows of a column, so an int).
QORCU_HD inline int rows_within(long long room, long long stride) { return room < 0 ? 0 : int(room / stride + 1); }

/// Column c being made by lane c % 32 of its warp, row by row: its accumulator, the lane's leaf
/// of the row as loaded, and where the warp's leaves of row 0 start (Phase before the first, as
/// the 16-byte loads start there). The bounds tests of the rows are settled once, as ranges of
/// rows, so that each round tests its row number only: the rows whose warp region lies inside
/// [0, N), the rows that hold the lane's leaf, those whose leaf the vector loads can read.
template <class Op, int Phase, class T>
struct column_item {
    accumulator<Op, column_depth> acc;
    long long warp_first;
    int lane;
    int whole_first, whole_end;    // rows [whole_first, whole_end): the warp's loads need no test
    int present;                   // rows [0, present) hold a leaf of the column
    int vector_first, vector_end;  // rows whose leaf vector_readable accepts
    T x[(leaf_chunks<T> + (Phase != 0 ? 1 : 0)) * lanes<T>];

    QORCU_HD column_item(long long c, long long columns, long long N)
        : warp_first((c - c % warp_lanes) * leaf_elements - Phase), lane(int(c % warp_lanes)) {
        const long long stride = columns * leaf_elements, first = c * leaf_elements;
        constexpr long long reach = leaf_elements + (Phase != 0 ? lanes<T> - Phase : 0);
        whole_first = warp_first < 0 ? 1 : 0;
        whole_end = rows_within(N - static_cast<long long>(warp_lanes * leaf_elements) - warp_first, stride);
        present = c < columns ? rows_within(N - 1 - first, stride) : 0;
        vector_first = Phase != 0 && c == 0 ? 1 : 0;
        vector_end = rows_within(N - reach - first, stride);
    }

    /// The first part of round r: the warp's loads of part h of its leaves of row r / parts, into
    /// the tile (load j of a lane: chunk q = 32 j + lane); lane 0 also loads the chunk past them,
    /// which a phase > 0 reaches into. Loads inside [0, N) only; past the last column they read
    /// leaves of the next row, which nothing uses.
    QORCU_HD void load(const T* buf, long long N, int r, chunk* tile) const {
        constexpr int L = lanes<T>;
        constexpr int load_elements = leaves_per_load * leaf_elements, load_slots = leaves_per_load * (part_chunks + 1);
        const int row = r / leaf_parts<T>, h = r % leaf_parts<T>;
        const long long lane_first = warp_first + static_cast<long long>((lane / part_chunks) * leaf_elements +
                                                                         (h * part_chunks + lane % part_chunks) * L);
        chunk* const lane_tile = tile + tile_slot(lane);
        if (row >= whole_first && row < whole_end) {  // all warps but a few
            QORCU_TREE_UNROLL
            for (int j = 0; j < part_chunks; ++j)
                qorcu_ld16(buf + lane_first + static_cast<long long>(j * load_elements),
                           lane_tile + static_cast<std::ptrdiff_t>(j * load_slots));
        } else {
            QORCU_TREE_UNROLL
            for (int j = 0; j < part_chunks; ++j)
                if (chunk_inside<T>(lane_first + static_cast<long long>(j * load_elements), N))
                    qorcu_ld16(buf + lane_first + static_cast<long long>(j * load_elements),
                               lane_tile + static_cast<std::ptrdiff_t>(j * load_slots));
        }
        if (Phase != 0 && h == 0 && lane == 0) {
            const long long s = warp_first + static_cast<long long>(warp_lanes * leaf_elements);
            if (chunk_inside<T>(s, N)) qorcu_ld16(buf + s, &tile[tile_slot(warp_lanes * part_chunks)]);
        }
    }

    /// The second part: the lane's own chunks of part h from the tile; after the last part its
    /// leaf is pushed onto the column (read element by element where its loads would leave
    /// [0, N)), and the item moves on to the next row.
    QORCU_HD void use(const T* buf, long long N, long long columns, int r, const chunk* tile) {
        constexpr int L = lanes<T>;
        const int row = r / leaf_parts<T>, h = r % leaf_parts<T>;
        const chunk* const lane_tile = tile + tile_slot(lane * part_chunks);
        QORCU_TREE_UNROLL
        for (int p = 0; p < leaf_parts<T>; ++p) {
            if (p != h) continue;
            QORCU_TREE_UNROLL
            for (int k = 0; k < part_chunks; ++k) memcpy(x + (p * part_chunks + k) * L, lane_tile + k, 16);
            if (Phase != 0 && p == 0) memcpy(x + leaf_chunks<T> * L, lane_tile + part_chunks + 1, 16);
        }
        if (h != leaf_parts<T> - 1) return;
        if (row < present) {
            const long long first = warp_first + Phase + static_cast<long long>(lane * leaf_elements);
            acc.push(row >= vector_first && row < vector_end ? loaded_leaf<Op, Phase>(x)
                                                             : scalar_leaf<Op>(buf + first, N - first),
                     static_cast<unsigned long long>(row));
        }
        warp_first += columns * leaf_elements;
    }
};

/// The node of level 8 over values [256 g, 256 g + 256) of the n in `in`: the tree over 16
/// batches, each the tree over 16 values loaded at once (the identity past n).
template <class Op>
QORCU_HD inline typename Op::value group_value(const typename Op::value* in, long long n, long long g) {
    using value = typename Op::value;
    accumulator<Op, batch_depth + 1> acc;
    const long long first = g * group_values;
    for (int b = 0; b < group_values / batch_values && first + static_cast<long long>(b * batch_values) < n; ++b) {
        value v[batch_values];
        QORCU_TREE_UNROLL
        for (int i = 0; i < batch_values; ++i) {
            const long long k = first + static_cast<long long>(b * batch_values + i);
            v[i] = k < n ? in[k] : Op::identity();
        }
        pairwise_levels<Op, batch_values, 1>(v);
        acc.push(v[0], static_cast<unsigned long long>(b));
    }
    const long long held = n - first < group_values ? n - first : group_values;
    return acc.result(static_cast<unsigned long long>((held + batch_values - 1) / batch_values));
}

/// Where a reduction's root goes, on the device or on the host.
template <class T>
struct sum_sink {
    T* out;
    QORCU_HD void write(T v) const { *out = settled(v); }
};
template <class T>
struct extremes_sink {
    T* lo;
    T* hi;
    QORCU_HD void write(extremes_of<T> v) const {
        if (lo != nullptr) *lo = minmax_op<T>::lowest(v);
        if (hi != nullptr) *hi = minmax_op<T>::highest(v);
    }
};

// ---- kernels -----------------------------------------------------------------------------------

constexpr int column_threads = 256;

/// n rounded up to whole warps.
QORCU_HD inline long long whole_warps(long long n) { return (n + warp_lanes - 1) / warp_lanes * warp_lanes; }

}  // namespace

/// The columns, lane l of a warp making column c0 + l over the rounds of its rows (see
/// column_item); the grid-stride loop runs over the columns padded to whole warps.
template <class T, class Op, int Phase>
QORCU_KERNEL QORCU_MAX_BLOCK_THREADS(column_threads) void dbuff_tree_columns_kf(const T* buf, long long N,
                                                                                long long columns,
                                                                                typename Op::value* partial) {
    using item_type = column_item<Op, Phase, T>;
    const long long leaves = (N + leaf_elements - 1) / leaf_elements;
    const int rounds = int((leaves + columns - 1) / columns) * leaf_parts<T>;
    const auto tile = [] { return qorcu_warp_tile<item_type, chunk, tile_chunks, column_threads / warp_lanes>(); };
    qorcu_grid_stride_rounds(
        whole_warps(columns), rounds, [=](long long c) { return item_type(c, columns, N); },
        [=](item_type& item, long long, int r) { item.load(buf, N, r, tile()); },
        [=](item_type& item, long long, int r) { item.use(buf, N, columns, r, tile()); },
        [=](item_type& item, long long c) {
            if (c < columns) partial[c] = item.acc.result(static_cast<unsigned long long>(item.present));
        });
}

/// One level of the tree above the columns: warp g makes node g of level 8 over the n values of
/// `in`, into next[g], or, when there is one node only, the root, into the sink. Its loads are
/// in address order into the tile; lane l makes the tree over values 8 l .. 8 l + 7 of the group
/// and lane 0 the tree over the 32 lanes' (the identity past n: the same node as group_value's).
template <class Op, class Sink>
QORCU_KERNEL QORCU_MAX_BLOCK_THREADS(group_values) void dbuff_tree_combine_kf(const typename Op::value* in, long long n,
                                                                              typename Op::value* next, Sink sink) {
    using value = typename Op::value;
    constexpr int per_lane = group_values / warp_lanes;
    struct item_type {
        value lane_node;
    };
    const long long groups = (n + group_values - 1) / group_values;
    const auto tile = [] { return qorcu_warp_tile<item_type, value, group_values, group_values / warp_lanes>(); };
    qorcu_grid_stride_rounds(
        groups * warp_lanes, 2, [](long long) { return item_type{}; },
        [=](item_type& item, long long i, int r) {
            value* const t = tile();
            const int lane = int(i % warp_lanes);
            if (r == 0) {
                const long long first = (i - lane) / warp_lanes * group_values;
                QORCU_TREE_UNROLL
                for (int j = 0; j < per_lane; ++j) {
                    const long long k = first + static_cast<long long>(j * warp_lanes + lane);
                    t[j * warp_lanes + lane] = k < n ? qorcu_ld(in + k) : Op::identity();
                }
            } else {
                t[lane] = item.lane_node;
            }
        },
        [=](item_type& item, long long i, int r) {
            const value* const t = tile();
            const int lane = int(i % warp_lanes);
            value v[warp_lanes];
            if (r == 0) {
                QORCU_TREE_UNROLL
                for (int j = 0; j < per_lane; ++j) v[j] = t[lane * per_lane + j];
                pairwise_levels<Op, per_lane, 1>(v);
                item.lane_node = v[0];
            } else if (lane == 0) {
                QORCU_TREE_UNROLL
                for (int j = 0; j < warp_lanes; ++j) v[j] = t[j];
                pairwise_levels<Op, warp_lanes, 1>(v);
                const long long g = i / warp_lanes;
                if (groups == 1)
                    sink.write(v[0]);
                else
                    next[g] = v[0];
            }
        },
        [](item_type&, long long) {});
}

namespace {

// ---- device forms ------------------------------------------------------------------------------

/// enqueue(std::integral_constant<int, Phase>{}) for the phase of buf, the number of elements its
/// first element lies past a 16-byte boundary: each phase has its own column kernel, named at
/// compile time where it is launched (a kernel chosen at run time would be launched through a
/// call to a register, which the library's host code keeps off the stream-ordered path).
template <class T, class Enqueue, int... Phases>
int with_phase(const T* buf, Enqueue enqueue, std::integer_sequence<int, Phases...>) {
    const int phase = int((reinterpret_cast<std::uintptr_t>(buf) / sizeof(T)) % lanes<T>);
    int result = qorcu_failure;
    ((phase == Phases ? (result = enqueue(std::integral_constant<int, Phases>{})) : 0), ...);
    return result;
}

/// Blocks of `threads` for `kernel` that the device keeps resident at once (at least one a
/// multiprocessor), at most `wanted`; 0 when the runtime could not tell (its error then pending).
template <class... P>
long long resident_blocks(void (*kernel)(P...), int threads, long long wanted) {
    const detail::residency r = detail::residency_of(kernel, threads);
    if (!r.known) return 0;
    const long long resident = r.multiprocessors * (r.blocks_per_multiprocessor > 0 ? r.blocks_per_multiprocessor : 1);
    return wanted < resident ? wanted : resident;
}

/// Number of values each level of the tree above the columns reads, summed over the levels.
long long scratch_values(long long columns) {
    long long total = 0;
    for (long long n = columns; n > 1 || total == 0; n = (n + group_values - 1) / group_values) {
        total += n;
        if (n <= group_values) break;
    }
    return total;
}

/// What every form checks before it touches the runtime or the buffer; each refusal prints its line.
template <class T>
bool refuses(const char* name, const T* buf, long long N) {
    return detail::refuses_negative_count(name, N) || detail::refuses_null_buffer(name, buf, N) ||
           detail::refuses_misaligned(name, buf);
}

/// A grid for the pass over the elements: nblocks x nthreads as given, or sized to the device.
struct column_grid {
    bool given;
    int blocks;
    int threads;
};
constexpr column_grid device_sized{false, 0, 0};

/// True, after saying so, when an explicit grid is one that the column kernel cannot run.
bool refuses_grid(const char* name, column_grid grid) {
    if (!grid.given) return false;
    if (grid.blocks >= 1 && grid.threads >= 1 && grid.threads <= column_threads) return false;
    detail::print_report("%s: nblocks must be at least 1 and nthreads 1 to %d (got %d, %d)\n", name, column_threads,
                         grid.blocks, grid.threads);
    return true;
}

/// The checks of a stream-ordered run after its arguments': (host backend) memory that kernels
/// can reach, the non-null outputs included; true when the run may go on.
template <class T>
bool reachable(detail::gpu_run& run, const T* buf, long long N, std::initializer_list<const T*> outputs) {
    if (!run.reachable(buf, N)) return false;
    for (const T* out : outputs)
        if (out != nullptr && !run.reachable(out, 1)) return false;
    return true;
}

/// Whether the current device has memory pools: 1 or 0, or -1 when the runtime could not tell
/// (its error then pending).
int memory_pools_supported() {
    int device = 0, supported = 0;
    if (cudaGetDevice(&device) != cudaSuccess ||
        cudaDeviceGetAttribute(&supported, cudaDevAttrMemoryPoolsSupported, device) != cudaSuccess)
        return -1;
    return supported != 0 ? 1 : 0;
}

/// Raises (never lowers) the release threshold of the current device's default pool to `bytes`,
/// so that a stream-ordered scratch block stays mapped across synchronisations and the next call
/// takes it back without mapping it again; false, the runtime's error pending, when the runtime
/// refused. What was raised is kept per device: most calls make no runtime call here.
bool keep_scratch_mapped(std::uint64_t bytes) {
    constexpr int kept_devices = 64;
    static std::atomic<std::uint64_t> raised[kept_devices];
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess) return false;
    const bool keeps = device >= 0 && device < kept_devices;
    if (keeps && raised[device] >= bytes) return true;
    cudaMemPool_t pool;
    std::uint64_t threshold = 0;
    if (cudaDeviceGetDefaultMemPool(&pool, device) != cudaSuccess ||
        cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold) != cudaSuccess)
        return false;
    if (threshold < bytes && cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &bytes) != cudaSuccess)
        return false;
    if (keeps) raised[device] = threshold > bytes ? threshold : bytes;
    return true;
}

/// Enqueues the levels of the reduction of a checked request, from the columns into `scratch`
/// up to the root into the sink. A failed query or launch is the run's own error, reported and
/// cleared, and nothing after it is enqueued, so the result is not written.
template <class T, class Op, int Phase, class Sink>
int enqueue_levels(detail::gpu_run& run, const T* buf, long long N, Sink sink, column_grid grid,
                   typename Op::value* scratch) {
    using value = typename Op::value;
    const tree_plan plan = plan_of(N);
    constexpr auto columns_kf = dbuff_tree_columns_kf<T, Op, Phase>;
    // The warps share their loads: blocks of whole warps.
    run.launch_grid_stride(columns_kf, dim3(unsigned(grid.blocks)), dim3(unsigned(whole_warps(grid.threads))), buf, N,
                           plan.columns, scratch);
    value* level = scratch;
    // Each level only after the one below launched (a failed step stops the run).
    for (long long n = plan.columns; run.launch_report(); n = (n + group_values - 1) / group_values) {
        const long long groups = (n + group_values - 1) / group_values;
        const long long warps_per_block = group_values / warp_lanes;  // a warp a group
        const long long threads = (groups < warps_per_block ? groups : warps_per_block) * warp_lanes;
        run.launch_grid_stride(dbuff_tree_combine_kf<Op, Sink>,
                               dim3(unsigned((groups * warp_lanes + threads - 1) / threads)), dim3(unsigned(threads)),
                               static_cast<const value*>(level), n, level + n, sink);
        if (groups == 1) break;
        level += n;
    }
    run.launch_report();
    return run.result();
}

/// Enqueues the whole reduction of a checked request in the run's order: the grid sized to the
/// device unless given, the scratch block (stream-ordered, freed after the levels in the stream's
/// order; for a synchronous run an ordinary block, freed once they have run), the levels.
template <class T, class Op, int Phase, class Sink, class Order>
int enqueue_tree_at(detail::gpu_run& run, const T* buf, long long N, Sink sink, column_grid grid, Order) {
    using value = typename Op::value;
    const tree_plan plan = plan_of(N);
    if (!grid.given) {
        const long long blocks = resident_blocks(dbuff_tree_columns_kf<T, Op, Phase>, column_threads,
                                                 (whole_warps(plan.columns) + column_threads - 1) / column_threads);
        if (blocks == 0) return run.fail(), run.launch_report(), run.result();  // the query's error
        grid = {true, int(blocks), column_threads};
    }
    const std::size_t count = std::size_t(scratch_values(plan.columns));
    if constexpr (std::is_same_v<Order, detail::synchronous>) {
        const detail::device_block<value> scratch = run.scratch<value>(count);
        return enqueue_levels<T, Op, Phase>(run, buf, N, sink, grid, scratch.get());
    } else {
        if (!keep_scratch_mapped(sizeof(value) * count)) return run.fail(), run.launch_report(), run.result();
        const detail::stream_block<value> scratch = run.stream_scratch<value>(count);
        return enqueue_levels<T, Op, Phase>(run, buf, N, sink, grid, scratch.get());
    }
}

template <class T, class Op, class Sink, class Order>
int enqueue_tree(detail::gpu_run& run, const T* buf, long long N, Sink sink, column_grid grid, Order order) {
    return with_phase(
        buf, [&](auto phase) { return enqueue_tree_at<T, Op, decltype(phase)::value>(run, buf, N, sink, grid, order); },
        std::make_integer_sequence<int, lanes<T>>{});
}

/// For a stream-ordered run: false, after saying why, when the device cannot give it a
/// stream-ordered scratch block (no memory pools) or the runtime could not tell.
bool has_stream_scratch(detail::gpu_run& run, detail::synchronous) { return run.ok(); }
bool has_stream_scratch(detail::gpu_run& run, cudaStream_t) {
    if (!run.ok()) return false;
    const int pools = memory_pools_supported();
    if (pools < 0) return run.fail(), run.launch_report();
    if (pools == 0) {
        detail::print_report(
            "%s: the device has no memory pools, which the stream form needs for its scratch (the "
            "waiting form allocates without them)\n",
            run.words().who());
        return run.fail();
    }
    return true;
}

/// Zeros set in the run's order for the non-null outputs of an empty buffer; a refused set
/// stops the run there, so that the outputs after it are not written.
template <class T>
int enqueue_zeros(detail::gpu_run& run, std::initializer_list<T*> outputs) {
    for (T* out : outputs)
        if (out != nullptr) run.set_bytes(out, 1, 0);
    run.launch_report();
    return run.result();
}

/// The reductions in the order of `order`: a stream (the stream forms, refusing on an error
/// pending before the call) or detail::synchronous (the waiting forms without memory pools, which
/// have checked that already), the two instances separate functions.
template <class T, class Order>
int tree_sum_on(const T* buf, long long N, T* out, Order order, column_grid grid) {
    const char* const name = "dbuff_tree_sum";
    if (refuses(name, buf, N) || refuses_grid(name, grid)) return qorcu_failure;
    if (out == nullptr) {
        detail::print_report("%s: the output is null\n", name);
        return qorcu_failure;
    }
    detail::gpu_run run(detail::reporter{name, ": cuda error "}, order);
    if (!reachable(run, buf, N, {out})) return run.result();
    if (N == 0) return enqueue_zeros(run, {out});
    if (!has_stream_scratch(run, order)) return run.result();
    return enqueue_tree<T, sum_op<T>>(run, buf, N, sum_sink<T>{out}, grid, order);
}

template <class T, class Order>
int tree_minmax_on(const T* buf, long long N, T* out_min, T* out_max, Order order, column_grid grid) {
    const char* const name = "dbuff_tree_minmax";
    if (refuses(name, buf, N) || refuses_grid(name, grid)) return qorcu_failure;
    detail::gpu_run run(detail::reporter{name, ": cuda error "}, order);
    if (!reachable(run, buf, N, {out_min, out_max})) return run.result();
    if (N == 0) return enqueue_zeros(run, {out_min, out_max});
    if (!has_stream_scratch(run, order)) return run.result();
    return enqueue_tree<T, minmax_op<T>>(run, buf, N, extremes_sink<T>{out_min, out_max}, grid, order);
}

}  // namespace

template <class T>
int dbuff_tree_sum(const T* buf, long long N, T* out, cudaStream_t stream) {
    return tree_sum_on(buf, N, out, stream, device_sized);
}
template <class T>
int dbuff_tree_sum(const T* buf, long long N, T* out, cudaStream_t stream, int nblocks, int nthreads) {
    return tree_sum_on(buf, N, out, stream, column_grid{true, nblocks, nthreads});
}

template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* out_min, T* out_max, cudaStream_t stream) {
    return tree_minmax_on(buf, N, out_min, out_max, stream, device_sized);
}
template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* out_min, T* out_max, cudaStream_t stream, int nblocks,
                      int nthreads) {
    return tree_minmax_on(buf, N, out_min, out_max, stream, column_grid{true, nblocks, nthreads});
}

namespace {

/// The waiting forms: the stream-ordered one on the legacy default stream into a stream-ordered
/// block of `count` results, read back in the stream's order, then a wait for the stream, which
/// reports what the enqueued work met (the run refused to start over an error pending before the
/// call, so it is the call's own). On a device without memory pools, the synchronous one into
/// ordinary blocks, read back by a copy that waits for it.
template <class T, class Enqueue>
int wait_for_results(const char* name, T* host, std::size_t count, Enqueue enqueue) {
    detail::gpu_run run(detail::reporter{name, ": cuda error "}, cudaStream_t(0));
    if (!run.ok()) return qorcu_failure;  // refused over a pending error
    const int pools = memory_pools_supported();
    if (pools < 0) return run.fail(), run.launch_report(), qorcu_failure;
    if (pools == 0) {
        const detail::device_block<T> device = run.scratch<T>(count);
        if (!run.launch_report() || enqueue(device.get(), detail::synchronous{}) != qorcu_success) return qorcu_failure;
        return run.read_back(host, device, count) && run.wait_report() ? qorcu_success : qorcu_failure;
    }
    const detail::stream_block<T> device = run.stream_scratch<T>(count);
    if (!run.launch_report() || enqueue(device.get(), cudaStream_t(0)) != qorcu_success) return qorcu_failure;
    run.enqueue_read_back(host, static_cast<const T*>(device.get()), count);
    return run.wait_report() ? qorcu_success : qorcu_failure;
}

}  // namespace

template <class T>
T dbuff_tree_sum(const T* buf, long long N) {
    const char* const name = "dbuff_tree_sum";
    T sum = T(0);
    if (refuses(name, buf, N) || wait_for_results(name, &sum, 1, [&](T* device, auto order) {
                                     return tree_sum_on(buf, N, device, order, device_sized);
                                 }) != qorcu_success)
        return T(0);
    return sum;
}

template <class T>
int dbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout) {
    const char* const name = "dbuff_tree_minmax";
    T results[2] = {T(0), T(0)};
    int r = qorcu_failure;
    if (!refuses(name, buf, N))
        r = wait_for_results(name, results, 2, [&](T* device, auto order) {
            return tree_minmax_on(buf, N, device, device + 1, order, device_sized);
        });
    if (r != qorcu_success) results[0] = results[1] = T(0);
    if (minout != nullptr) *minout = results[0];
    if (maxout != nullptr) *maxout = results[1];
    return r;
}

// ---- host forms ----------------------------------------------------------------------------------

namespace {

/// The values of leaves [begin, end) into out: sums of whole leaves on the host's SIMD path (the
/// same additions), everything else leaf by leaf.
template <class T, class Op>
void leaf_values(const T* buf, long long N, long long begin, long long end, typename Op::value* out) {
    long long m = begin;
    if constexpr (std::is_same_v<Op, sum_op<T>>) {
        const long long whole_end = end < N / leaf_elements ? end : N / leaf_elements;
        if (whole_end > m) {
            detail::tree_leaf_sums(buf + m * leaf_elements, whole_end - m, out);
            m = whole_end;
        }
    }
    for (; m < end; ++m) {
        const long long e = m * leaf_elements;
        // a constant count for whole leaves, so that their loop has no test
        out[m - begin] =
            N - e >= leaf_elements ? scalar_leaf<Op>(buf + e, leaf_elements) : scalar_leaf<Op>(buf + e, N - e);
    }
}

/// The host workers take bands of 256 consecutive columns, each the level-8 node above them, and
/// walk a band row by row: a row of a band is 256 consecutive leaves (32 KB of floats), read in
/// address order, where one column at a time would jump a whole row between leaves.
/// The extremes of a band, which are those of its elements in any order: each row's elements
/// in one run, on the host's SIMD path but for the few past its last whole step.
template <class T>
extremes_of<T> band_extremes(const T* buf, long long N, const tree_plan& plan, long long first, long long width) {
    extremes_of<T> v = minmax_op<T>::identity();
    for (long long row_first = first; row_first < plan.leaves; row_first += plan.columns) {
        const long long begin = row_first * leaf_elements;
        const long long end = (row_first + width) * leaf_elements < N ? (row_first + width) * leaf_elements : N;
        for (long long e = begin + detail::tree_extreme_keys(buf + begin, end - begin, &v.lo, &v.hi); e < end; ++e)
            v = minmax_op<T>::combine(v, minmax_op<T>::of(buf[e]));
    }
    return v;
}

template <class T, class Op>
void band_tree_value(const T* buf, long long N, const tree_plan& plan, long long band, typename Op::value* out) {
    using value = typename Op::value;
    const long long first = band * group_values;
    const long long width = plan.columns - first < group_values ? plan.columns - first : group_values;
    accumulator<Op, column_depth> acc[group_values];
    unsigned long long row = 0;
    for (long long row_first = first; row_first < plan.leaves; row_first += plan.columns, ++row) {
        const long long row_end = row_first + width < plan.leaves ? row_first + width : plan.leaves;
        value leaves[group_values];
        leaf_values<T, Op>(buf, N, row_first, row_end, leaves);
        for (long long m = row_first; m < row_end; ++m) acc[m - row_first].push(leaves[m - row_first], row);
    }
    value columns[group_values];
    const unsigned long long rows = row;
    for (long long c = 0; c < width; ++c) {
        // Columns past the last leaf of the last row hold one leaf fewer.
        const bool short_column = static_cast<long long>(rows - 1) * plan.columns + first + c >= plan.leaves;
        columns[c] = acc[c].result(short_column ? rows - 1 : rows);
    }
    *out = group_value<Op>(columns, width, 0);
}

/// A band's value: the extremes straight from its elements, a sum by the tree.
template <class T, class Op>
void band_value(const T* buf, long long N, const tree_plan& plan, long long band, typename Op::value* out) {
    if constexpr (std::is_same_v<Op, minmax_op<T>>) {
        const long long first = band * group_values;
        *out = band_extremes(buf, N, plan, first,
                             plan.columns - first < group_values ? plan.columns - first : group_values);
    } else {
        band_tree_value<T, Op>(buf, N, plan, band, out);
    }
}

template <class T, class Op, class Sink>
int host_tree(const char* name, const T* buf, long long N, Sink sink, int nworkers) {
    using value = typename Op::value;
    if (refuses(name, buf, N) || detail::refuse_device_memory(buf, N, name) || detail::refuses_workers(name, nworkers))
        return qorcu_failure;
    if (N == 0) {
        sink.write(value{});
        return qorcu_success;
    }
    const tree_plan plan = plan_of(N);
    long long n = (plan.columns + group_values - 1) / group_values;
    std::unique_ptr<value[]> level(new (std::nothrow) value[std::size_t(n)]);
    if (level == nullptr) {
        detail::print_report("%s: out of host memory\n", name);
        return qorcu_failure;
    }
    std::atomic<long long> next_band{0};
    const auto take_bands = [&] {
        for (long long b = next_band++; b < n; b = next_band++) band_value<T, Op>(buf, N, plan, b, &level[b]);
    };
    const bool long_bands = N / n >= util::qorcpu_long_work_elements;
    util::qorcpu_run_workers(
        nworkers < n ? nworkers : int(n), [&](int) { take_bands(); }, long_bands);
    take_bands();  // what a worker that could not be started left
    // The levels above the bands, in place: node g of the next level only reads nodes from g on.
    for (; n > 1; n = (n + group_values - 1) / group_values)
        for (long long g = 0; g < (n + group_values - 1) / group_values; ++g)
            level[g] = group_value<Op>(level.get(), n, g);
    sink.write(level[0]);
    return qorcu_success;
}

/// The thread plan's workers for N, but one per 4 MiB of elements at most: a worker's share then
/// takes one core about 100 us, well beyond waking a pool thread, so that no N runs slower on the
/// plan than on one worker.
template <class T>
int default_workers(long long N) {
    constexpr long long bytes_per_worker = 4LL << 20;
    const long long by_size = N / (bytes_per_worker / static_cast<long long>(sizeof(T)));
    const int planned = util::qorcpu_cputhreading_threadplan(N < INT_MAX ? int(N) : INT_MAX);
    return by_size < 1 ? 1 : by_size < planned ? int(by_size) : planned;
}

}  // namespace

template <class T>
T hbuff_tree_sum(const T* buf, long long N, int nworkers) {
    T sum = T(0);
    return host_tree<T, sum_op<T>>("hbuff_tree_sum", buf, N, sum_sink<T>{&sum}, nworkers) == qorcu_success ? sum : T(0);
}

template <class T>
T hbuff_tree_sum(const T* buf, long long N) {
    return hbuff_tree_sum(buf, N, default_workers<T>(N));
}

template <class T>
int hbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout, int nworkers) {
    T lo = T(0), hi = T(0);
    const int r = host_tree<T, minmax_op<T>>("hbuff_tree_minmax", buf, N, extremes_sink<T>{&lo, &hi}, nworkers);
    if (r != qorcu_success) lo = hi = T(0);
    if (minout != nullptr) *minout = lo;
    if (maxout != nullptr) *maxout = hi;
    return r;
}

template <class T>
int hbuff_tree_minmax(const T* buf, long long N, T* minout, T* maxout) {
    return hbuff_tree_minmax(buf, N, minout, maxout, default_workers<T>(N));
}

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and names, which parentheses would break
#define QORCU_INSTANTIATE_TREE(T)                                                           \
    template int dbuff_tree_sum<T>(const T*, long long, T*, cudaStream_t);                  \
    template T dbuff_tree_sum<T>(const T*, long long);                                      \
    template int dbuff_tree_minmax<T>(const T*, long long, T*, T*, cudaStream_t);           \
    template int dbuff_tree_sum<T>(const T*, long long, T*, cudaStream_t, int, int);        \
    template int dbuff_tree_minmax<T>(const T*, long long, T*, T*, cudaStream_t, int, int); \
    template int dbuff_tree_minmax<T>(const T*, long long, T*, T*);                         \
    template T hbuff_tree_sum<T>(const T*, long long);                                      \
    template T hbuff_tree_sum<T>(const T*, long long, int);                                 \
    template int hbuff_tree_minmax<T>(const T*, long long, T*, T*);                         \
    template int hbuff_tree_minmax<T>(const T*, long long, T*, T*, int);
// NOLINTEND(bugprone-macro-parentheses)
QORCU_FOR_ELEMENT_TYPES(QORCU_INSTANTIATE_TREE)
#undef QORCU_INSTANTIATE_TREE

}  // namespace ridizur
