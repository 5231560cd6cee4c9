// The counter-based fills: one table of variates, one kernel with its launcher for the device
// buffers and one threaded driver for the host buffers, shared by all the variates.
#include "qorculib3/qorcuphilox.hpp"

#include "qorculib3/qorcu_cputhreading.hpp"
#include "qorculib3/qorcu_cudafunctions.hpp"
#include "qorculib3/qorcu_hostsimd.hpp"
#include "detail/qorcu_driver.hpp"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// x86-64 host code also carries AVX2 and AVX-512 batches for the host fills, taken on the host's
// SIMD path; other architectures and the device pass build the portable batch only.
#if defined(__x86_64__) && defined(__GNUC__) && !QORCU_DEVICE_PASS
#define QORCU_PHILOX_AVX 1
#include <immintrin.h>
#else
#define QORCU_PHILOX_AVX 0
#endif

namespace ridizur {
namespace random {

using philox::philox_ctr;
using philox::philox_key;
using philox::standard_subsequences;
// The variates and the groups of the standard layout, shared with the fill-element functions.
using philox::detail::exponential_variate;
using philox::detail::exponentialf_variate;
using philox::detail::group_counter;
using philox::detail::group_place;
using philox::detail::group_values;
using philox::detail::lognormal_variate;
using philox::detail::lognormalf_variate;
using philox::detail::poisson_variate;
using philox::detail::rand_variate;
using philox::detail::randf_variate;
using philox::detail::randint64_map;
using philox::detail::randint64_variate;
using philox::detail::randint_map;
using philox::detail::randint_variate;
using philox::detail::randn_variate;
using philox::detail::randnf_variate;
using philox::detail::u32_variate;
using philox::detail::uniform_variate;
using philox::detail::uniformf_variate;
using philox::detail::wide_randint_variate;

namespace {

/// Buffer elements [begin, end) of a fill at `offset`: stream elements offset + begin .. offset + end - 1.
struct fill_window {
    std::uint64_t offset, begin, end;
};

/// The groups of a window (end > begin): `whole` groups from first_whole lie wholly inside it;
/// a partial group at either end, head or tail, holds the rest.
struct window_groups {
    std::uint64_t first_whole;
    long long whole;
    std::uint64_t head, tail;
    bool has_head, has_tail;
};
QORCU_HD inline window_groups groups_of(fill_window w) {
    const std::uint64_t first = w.offset + w.begin, last = w.offset + w.end - 1;  // last < 2^64: checked before
    const std::uint64_t first_whole = first / 4 + (first % 4 != 0);
    const std::uint64_t end_whole = last / 4 + (last % 4 == 3);
    const bool has_head = first % 4 != 0;
    return {first_whole, end_whole > first_whole ? static_cast<long long>(end_whole - first_whole) : 0,
            first / 4,   last / 4,
            has_head,    last % 4 != 3 && !(has_head && last / 4 == first / 4)};
}

/// Writes the elements of group m that lie in the window, at buffer index (stream position - offset).
template <class V>
QORCU_HD inline void write_partial_group(const V& variate, philox_key key, std::uint64_t m, typename V::value_type* buf,
                                         fill_window w) {
    typename V::value_type values[4];
    group_values(variate, key, m, values);
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint64_t at = 4 * m + k - w.offset;  // wraps above the window for positions below offset
        if (at - w.begin < w.end - w.begin) qorcu_st(buf + at, values[k]);
    }
}

/// Writes the window's elements of its partial groups.
template <class V>
QORCU_HD inline void write_partial_groups(const V& variate, philox_key key, const window_groups& groups,
                                          typename V::value_type* buf, fill_window w) {
    if (groups.has_head) write_partial_group(variate, key, groups.head, buf, w);
    if (groups.has_tail) write_partial_group(variate, key, groups.tail, buf, w);
}

// ---- checks and messages -------------------------------------------------------------------------

enum class request { refused, empty, fill };

// Variates without parameters take any request; randint needs a range.
template <class V>
bool refuses_parameters(const char*, const V&) {
    return false;
}
bool refuses_parameters(const char* name, const randint_map& range) {
    if (range.high > range.low) return false;
    ridizur::detail::print_report("%s: high must be above low (low %d, high %d)\n", name, range.low, range.high);
    return true;
}
bool refuses_parameters(const char* name, const randint64_variate& v) {
    if (v.map.high >= v.map.low) return false;
    ridizur::detail::print_report("%s: high must not be below low (low %lld, high %lld)\n", name,
                                  static_cast<long long>(v.map.low), static_cast<long long>(v.map.high));
    return true;
}
bool refuses_parameters(const char* name, const randint_variate& v) { return refuses_parameters(name, v.map); }

// The real parameters: finite, scales and deviations not below 0, uniform bounds low < high with a
// finite width (else the product would be inf or NaN), lam in [0, 2^30].
bool finite(double x) { return x - x == 0.0; }
template <class V>
bool refuses_scale(const char* name, const V& v) {
    if (finite(v.map.scale) && v.map.scale >= 0) return false;
    ridizur::detail::print_report("%s: scale must be finite and not below 0 (scale %g)\n", name,
                                  static_cast<double>(v.map.scale));
    return true;
}
bool refuses_parameters(const char* name, const exponentialf_variate& v) { return refuses_scale(name, v); }
bool refuses_parameters(const char* name, const exponential_variate& v) { return refuses_scale(name, v); }
template <class V>
bool refuses_deviation(const char* name, const V& v) {
    if (finite(v.map.mean) && finite(v.map.sigma) && v.map.sigma >= 0) return false;
    ridizur::detail::print_report("%s: mean must be finite and sigma finite and not below 0 (mean %g, sigma %g)\n",
                                  name, static_cast<double>(v.map.mean), static_cast<double>(v.map.sigma));
    return true;
}
bool refuses_parameters(const char* name, const lognormalf_variate& v) { return refuses_deviation(name, v); }
bool refuses_parameters(const char* name, const lognormal_variate& v) { return refuses_deviation(name, v); }
template <class V>
bool refuses_bounds(const char* name, const V& v) {
    if (finite(v.map.low) && finite(v.map.high) && v.map.low < v.map.high && finite(v.map.high - v.map.low))
        return false;
    ridizur::detail::print_report(
        "%s: low and high must be finite, high above low and high - low finite (low %g, "
        "high %g)\n",
        name, static_cast<double>(v.map.low), static_cast<double>(v.map.high));
    return true;
}
bool refuses_parameters(const char* name, const uniformf_variate& v) { return refuses_bounds(name, v); }
bool refuses_parameters(const char* name, const uniform_variate& v) { return refuses_bounds(name, v); }
bool refuses_parameters(const char* name, const poisson_variate& v) {
    if (v.params.lam >= 0 && v.params.lam <= 0x1p30) return false;
    ridizur::detail::print_report("%s: lam must be in [0, 2^30] (lam %g)\n", name, v.params.lam);
    return true;
}
bool refuses_parameters(const char* name, const wide_randint_variate& v) { return refuses_parameters(name, v.map); }

/// The checks every fill makes; each refusal prints its line.
template <class V>
request review(const char* name, const V& variate, const typename V::value_type* buf, long long N,
               std::uint64_t offset) {
    if (ridizur::detail::refuses_negative_count(name, N) || refuses_parameters(name, variate)) return request::refused;
    if (N == 0) return request::empty;
    if (ridizur::detail::refuses_null_buffer(name, buf, N) || ridizur::detail::refuses_misaligned(name, buf))
        return request::refused;
    if (static_cast<std::uint64_t>(N - 1) > UINT64_MAX - offset) {
        ridizur::detail::print_report("%s: offset + N runs past the end of the stream (2^64)\n", name);
        return request::refused;
    }
    return request::fill;
}

// ---- device buffers ------------------------------------------------------------------------------

/// Stores a group's four values at `out`, 16-byte aligned: on a GPU as one 128-bit store (two for
/// doubles), where four element stores would take four store instructions. Written as the
/// instruction itself: a vector assigned through the CUDA vector types is split back into
/// element stores once the compiler has unrolled the grid-stride loop, and the store intrinsics
/// are strong (ordered) stores. On the host backend the store stops the program at an address that
/// is not 16-byte aligned, as the GPU's store faults there (qorcu_st16).
template <class T>
QORCU_HD inline void store_aligned_group(const T (&values)[4], T* out) {
    static_assert(sizeof values % 16 == 0, "a group is a whole number of 16-byte stores");
    for (std::size_t h = 0; h < sizeof values / 16; ++h)
        qorcu_st16(reinterpret_cast<unsigned char*>(out) + 16 * h,
                   reinterpret_cast<const unsigned char*>(values) + 16 * h);
}

/// The 16 bytes of a 128-bit store, as the warp's tile holds them.
struct alignas(16) store_chunk {
    unsigned char bytes[16];
};

constexpr int warp_lanes = 32;
constexpr int half_warp = warp_lanes / 2;
constexpr int max_block_warps = 1024 / warp_lanes;  // the kernel's largest blocks

/// A thread's whole group of 8-byte values on the way through the warp's tile; real where it lies in
/// the fill (the last warp's lanes past the fill's groups have none).
template <class T>
struct exchanged_group {
    T values[4];
    bool real;
};

/// The whole groups of 8-byte values, 16-byte aligned, with the warp's stores contiguous: a
/// thread's group is 32 bytes, so storing its own two halves would put a warp's store
/// instruction at a 32-byte stride, twice the fewest sectors. Instead, in round r the 16 lanes
/// of half r of the warp put their groups in the warp's tile, and lane l stores the 16 bytes
/// 16 (32 r + l) past the start of the warp's 32 groups, its chunk l of the tile. The same
/// values go to the same places as one thread's own stores would put them. The tiles are 512
/// bytes a warp, 16 KB for the largest blocks, which every block of the kernel reserves: blocks
/// of 256 threads (the default) keep the occupancy that their registers allow on an A100 or an
/// H100, but blocks of fewer than 128 threads are held to fewer resident threads (on an A100,
/// 9 blocks a multiprocessor in place of 32).
template <class V>
QORCU_DEVICE inline void write_exchanged_groups(const V& variate, philox_key key, const window_groups& groups,
                                                typename V::value_type* out) {
    using T = typename V::value_type;
    using item_type = exchanged_group<T>;
    const long long whole = groups.whole;
    const auto tile = [] { return qorcu_warp_tile<V, store_chunk, warp_lanes, max_block_warps>(); };
    qorcu_grid_stride_rounds((whole + warp_lanes - 1) / warp_lanes * warp_lanes, 2,
                             [=](long long g) {
                                 item_type item{{}, g < whole};
                                 if (item.real)
                                     group_values(variate, key, groups.first_whole + static_cast<std::uint64_t>(g),
                                                  item.values);
                                 return item;
                             },
                             [=](item_type& item, long long g, int r) {
                                 const int lane = static_cast<int>(g % warp_lanes);
                                 if (lane / half_warp == r && item.real)
                                     memcpy(tile() + 2 * (lane % half_warp), item.values, sizeof item.values);
                             },
                             [=](item_type&, long long g, int r) {
                                 const int lane = static_cast<int>(g % warp_lanes);
                                 const long long group = g - lane + static_cast<long long>(half_warp * r) + lane / 2;
                                 if (group < whole) qorcu_st16(out + 4 * group + 2 * (lane % 2), tile() + lane);
                             },
                             [](item_type&, long long) {});
}

/// Writes the whole groups of the fill, one thread a group, consecutive threads to consecutive
/// runs of four elements: through 16-byte stores where the first whole group is 16-byte
/// aligned (then every one is, as a group is 16 or 32 bytes), element by element elsewhere.
/// Groups of 8-byte values go through the warp's tile (write_exchanged_groups) where the block
/// is whole warps.
template <class V>
QORCU_DEVICE inline void write_whole_groups(const V& variate, philox_key key, const window_groups& groups,
                                            typename V::value_type* buf, std::uint64_t offset) {
    using T = typename V::value_type;
    const std::uint64_t first = 4 * groups.first_whole - offset;  // buffer index of the first whole group
    if ((reinterpret_cast<std::uintptr_t>(buf) + sizeof(T) * first) % 16 == 0) {
        if constexpr (sizeof(T) == 8) {
            if (blockDim.x % warp_lanes == 0) return write_exchanged_groups(variate, key, groups, buf + first);
        }
        qorcu_grid_stride(groups.whole, [=](long long g) {
            T values[4];
            group_values(variate, key, groups.first_whole + static_cast<std::uint64_t>(g), values);
            store_aligned_group(values, buf + first + 4 * static_cast<std::uint64_t>(g));
        });
    } else {
        qorcu_grid_stride(groups.whole, [=](long long g) {
            const std::uint64_t m = groups.first_whole + static_cast<std::uint64_t>(g);
            T values[4];
            group_values(variate, key, m, values);
            for (unsigned k = 0; k < 4; ++k) qorcu_st(buf + (4 * m + k - offset), values[k]);
        });
    }
}

/// One thread per whole group (write_whole_groups); the grid's first thread adds the partial
/// groups at the ends. Bounded to the largest blocks (1024 threads), so that its registers fit
/// every block size and any valid explicit geometry can launch. No instance has a stack frame or
/// spills, and the aligned path stores with STG.E.128 (DeviceCode.LibraryMachineCode checks both
/// on every architecture).
template <class V>
QORCU_KERNEL QORCU_MAX_BLOCK_THREADS(1024) void dbuff_philox_kf(V variate, typename V::value_type* buf, long long N,
                                                                std::uint64_t offset, philox_key key) {
    const fill_window window{offset, 0, static_cast<std::uint64_t>(N)};
    const window_groups groups = groups_of(window);
    write_whole_groups(variate, key, groups, buf, offset);
    if (blockIdx.x == 0 && threadIdx.x == 0) write_partial_groups(variate, key, groups, buf, window);
}

// The default geometry: 256 threads a block, one thread per whole group up to the threads that
// the device keeps resident at once with this kernel (its occupancy, which its registers bound,
// times its multiprocessors: on an A100, at 34 to 62 registers, 4 to 6 blocks on each of 108),
// so that the GPU is kept busy. Beyond that the grid is whole waves of those resident threads,
// as few as let each thread take at most 16 groups: no last wave that leaves the GPU part idle.
constexpr int default_threads = 256;
constexpr long long groups_per_thread = 16;
// Where the runtime cannot tell the occupancy (the launch that follows then reports why): the
// threads of the largest GPUs at full occupancy, 2048 on each of about 128 multiprocessors.
constexpr long long fallback_resident_threads = 1LL << 18;

/// The threads of V's fill kernel that the current device keeps resident in blocks of
/// default_threads.
template <class V>
long long resident_threads() {
    const ridizur::detail::residency r = ridizur::detail::residency_of(dbuff_philox_kf<V>, default_threads);
    if (!r.known || r.multiprocessors < 1 || r.blocks_per_multiprocessor < 1) return fallback_resident_threads;
    return r.multiprocessors * r.blocks_per_multiprocessor * default_threads;
}

struct launch_geometry {
    int blocks, threads;
};

/// The default geometry of a fill of N elements at `offset` on the current device.
template <class V>
launch_geometry default_geometry(long long N, std::uint64_t offset) {
    const long long resident = resident_threads<V>();
    const long long groups = groups_of(fill_window{offset, 0, static_cast<std::uint64_t>(N)}).whole;
    const long long spread = (groups + groups_per_thread - 1) / groups_per_thread;
    const long long waves = (spread + resident - 1) / resident;
    const long long threads = groups <= resident ? groups : waves * resident;
    const long long blocks = (threads + default_threads - 1) / default_threads;
    return {static_cast<int>(blocks < 1 ? 1 : blocks < INT_MAX ? blocks : INT_MAX), default_threads};
}

/// The fill on the device in the geometry that geometry() gives, asked only for a launch: a
/// refused or empty request makes no runtime call. In the order of `order`: detail::synchronous
/// waits for the device and reports the kernel's error; a stream enqueues the kernel there and
/// reports only the launch (the two instances are separate functions, so the stream form's code
/// holds no wait).
template <class V, class Geometry, class Order>
int device_fill(const char* name, const V& variate, typename V::value_type* buf, long long N, std::uint64_t seed,
                std::uint64_t offset, Geometry geometry, Order order) {
    const request r = review(name, variate, buf, N, offset);
    if (r != request::fill) return r == request::empty ? qorcu_success : qorcu_failure;
    ridizur::detail::gpu_run run(ridizur::detail::reporter{name, ": cuda error "}, order);
    if (!run.reachable(buf, N)) return run.result();
    const launch_geometry g = geometry();
    // A count below 1 becomes one that the GPU refuses: the launch reports it.
    run.launch(dbuff_philox_kf<V>, dim3(static_cast<unsigned>(g.blocks)), dim3(static_cast<unsigned>(g.threads)),
               variate, buf, N, offset, philox::philox_seed_key(seed));
    if constexpr (std::is_same_v<Order, cudaStream_t>)
        run.launch_report();
    else
        run.sync_report();
    return run.result();
}

template <class V, class Order>
int device_fill(const char* name, const V& variate, typename V::value_type* buf, long long N, std::uint64_t seed,
                std::uint64_t offset, int nblocks, int nthreads, Order order) {
    return device_fill(
        name, variate, buf, N, seed, offset,
        [=] {
            return launch_geometry{nblocks, nthreads};
        },
        order);
}

template <class V, class Order>
int device_fill(const char* name, const V& variate, typename V::value_type* buf, long long N, std::uint64_t seed,
                std::uint64_t offset, Order order) {
    return device_fill(
        name, variate, buf, N, seed, offset, [=] { return default_geometry<V>(N, offset); }, order);
}

// ---- host buffers --------------------------------------------------------------------------------

// Sixteen groups from a multiple of 16 share their block index (65536 is a multiple of 16), so
// their counters differ in the subsequence word only. A batch computes the 16 Philox blocks of
// such counters, built in registers, into plain arrays word by word: on CPUs with AVX2 eight
// counters a vector, elsewhere in a loop that the compiler turns into SSE2 code.
constexpr int batch_groups = 16;

struct batch_words {
    std::uint32_t x[batch_groups], y[batch_groups], z[batch_groups], w[batch_groups];
};

inline philox_ctr lane(const batch_words& b, int l) { return {b.x[l], b.y[l], b.z[l], b.w[l]}; }

inline void put_lane(batch_words& b, int l, philox_ctr c) {
    b.x[l] = c.x;
    b.y[l] = c.y;
    b.z[l] = c.z;
    b.w[l] = c.w;
}

// Each batch sets lane l of `out` to philox4x32_10 under the key of the counter `first` with l
// added to its z word (modulo 2^32).
struct portable_batch {
    void operator()(philox_ctr first, philox_key key, batch_words& out) const {
        for (int l = 0; l < batch_groups; ++l) {
            philox_ctr c = first;
            c.z += static_cast<std::uint32_t>(l);
            put_lane(out, l, philox::philox4x32_10(c, key));
        }
    }
};

#if QORCU_PHILOX_AVX
// The wide batches: philox4x32_round on 8 (AVX2) or 16 (AVX-512) counters a register, the round
// keys broadcast. One body over the ISA's operations; each batch's operator() is compiled for its
// ISA, and the operations (target functions, not forced inline) are inlined there.
#define QORCU_AVX2 __attribute__((target("avx2")))
#define QORCU_AVX512 __attribute__((target("avx512f")))

struct avx2_ops {
    using reg = __m256i;
    static constexpr int lanes = 8;
    QORCU_AVX2 static reg broadcast(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
    QORCU_AVX2 static reg lane_steps() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    QORCU_AVX2 static reg add(reg a, reg b) { return _mm256_add_epi32(a, b); }
    QORCU_AVX2 static reg bit_xor(reg a, reg b) { return _mm256_xor_si256(a, b); }
    QORCU_AVX2 static reg mul_even(reg a, reg b) { return _mm256_mul_epu32(a, b); }
    QORCU_AVX2 static reg down32(reg a) { return _mm256_srli_epi64(a, 32); }
    QORCU_AVX2 static reg up32(reg a) { return _mm256_slli_epi64(a, 32); }
    QORCU_AVX2 static reg odd_from(reg even, reg odd) { return _mm256_blend_epi32(even, odd, 0xAA); }
    QORCU_AVX2 static void store(std::uint32_t* to, reg a) { _mm256_storeu_si256(reinterpret_cast<reg*>(to), a); }
};

struct avx512_ops {
    using reg = __m512i;
    static constexpr int lanes = 16;
    QORCU_AVX512 static reg broadcast(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
    QORCU_AVX512 static reg lane_steps() {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    QORCU_AVX512 static reg add(reg a, reg b) { return _mm512_add_epi32(a, b); }
    QORCU_AVX512 static reg bit_xor(reg a, reg b) { return _mm512_xor_si512(a, b); }
    QORCU_AVX512 static reg mul_even(reg a, reg b) { return _mm512_mul_epu32(a, b); }
    QORCU_AVX512 static reg down32(reg a) { return _mm512_srli_epi64(a, 32); }
    QORCU_AVX512 static reg up32(reg a) { return _mm512_slli_epi64(a, 32); }
    QORCU_AVX512 static reg odd_from(reg even, reg odd) { return _mm512_mask_blend_epi32(0xAAAA, even, odd); }
    QORCU_AVX512 static void store(std::uint32_t* to, reg a) { _mm512_storeu_si512(to, a); }
};

template <class Ops>
struct wide_counters {
    typename Ops::reg x, y, z, w;
};

template <class Ops>
struct wide_products {
    typename Ops::reg lo, hi;
};

/// The low and high words of the 64-bit products of a's words by the multiplier m.
template <class Ops>
__attribute__((always_inline)) inline wide_products<Ops> products_of(typename Ops::reg a, std::uint32_t m) {
    const typename Ops::reg mv = Ops::broadcast(m);
    // mul_even multiplies the even words into 64-bit lanes; the odd ones are shifted there.
    const typename Ops::reg even = Ops::mul_even(a, mv), odd = Ops::mul_even(Ops::down32(a), mv);
    return {Ops::odd_from(even, Ops::up32(odd)), Ops::odd_from(Ops::down32(even), odd)};
}

template <class Ops>
__attribute__((always_inline)) inline wide_counters<Ops> wide_round(wide_counters<Ops> c, typename Ops::reg kx,
                                                                    typename Ops::reg ky) {
    const wide_products<Ops> p0 = products_of<Ops>(c.x, philox::PHILOX_M4x32_0);
    const wide_products<Ops> p1 = products_of<Ops>(c.z, philox::PHILOX_M4x32_1);
    return {Ops::bit_xor(Ops::bit_xor(p1.hi, c.y), kx), p1.lo, Ops::bit_xor(Ops::bit_xor(p0.hi, c.w), ky), p0.lo};
}

template <class Ops>
__attribute__((always_inline)) inline void wide_batch(philox_ctr first, philox_key key, batch_words& out) {
    constexpr int chains = batch_groups / Ops::lanes;  // independent chains, AVX2's two hiding latency
    wide_counters<Ops> c[chains];
    for (int h = 0; h < chains; ++h) {
        const std::uint32_t z = first.z + static_cast<std::uint32_t>(Ops::lanes * h);
        c[h] = {Ops::broadcast(first.x), Ops::broadcast(first.y), Ops::add(Ops::broadcast(z), Ops::lane_steps()),
                Ops::broadcast(first.w)};
    }
    for (int round = 0; round < 10; ++round) {
        const typename Ops::reg kx = Ops::broadcast(key.x), ky = Ops::broadcast(key.y);
        for (int h = 0; h < chains; ++h) c[h] = wide_round<Ops>(c[h], kx, ky);
        key = philox::philox_next_round_key(key);
    }
    for (int h = 0; h < chains; ++h) {
        Ops::store(out.x + Ops::lanes * h, c[h].x);
        Ops::store(out.y + Ops::lanes * h, c[h].y);
        Ops::store(out.z + Ops::lanes * h, c[h].z);
        Ops::store(out.w + Ops::lanes * h, c[h].w);
    }
}

struct avx2_batch {
    QORCU_AVX2 void operator()(philox_ctr first, philox_key key, batch_words& out) const {
        wide_batch<avx2_ops>(first, key, out);
    }
};
struct avx512_batch {
    QORCU_AVX512 void operator()(philox_ctr first, philox_key key, batch_words& out) const {
        wide_batch<avx512_ops>(first, key, out);
    }
};
#endif

/// Runs fill(batch) with the batch of SIMD path p (one this CPU runs). Each batch has its own copy
/// of the fill's code, so that the batch is inlined into it.
template <class Fill>
void with_batch(util::simd_path p, Fill fill) {
#if QORCU_PHILOX_AVX
    switch (p) {
    case util::simd_path::avx512: return fill(avx512_batch{});
    case util::simd_path::avx2: return fill(avx2_batch{});
    case util::simd_path::sse2: break;
    }
#endif
    fill(portable_batch{});
}

/// The 64 values of the groups m .. m + 15 (m a multiple of 16), to out[0 .. 63].
template <class V, class Batch>
void write_batch(const V& variate, Batch batch, philox_key key, std::uint64_t m, typename V::value_type* out) {
    const std::uint64_t b = m / standard_subsequences;
    const std::uint32_t q = static_cast<std::uint32_t>(m % standard_subsequences);
    batch_words words[V::blocks];
    for (int j = 0; j < V::blocks; ++j) batch(group_counter<V>(b, q, j), key, words[j]);
    for (int l = 0; l < batch_groups; ++l) {
        philox_ctr c[V::blocks];
        for (int j = 0; j < V::blocks; ++j) c[j] = lane(words[j], l);
        philox::detail::apply_variate(variate, c, group_place{key, m + static_cast<std::uint64_t>(l)}, out + 4 * l);
    }
}

/// One worker's window: its whole groups in batches from a multiple of 16 and one by one around
/// them, then its partial groups.
template <class V, class Batch>
void fill_host_window(const V& variate, Batch batch, philox_key key, typename V::value_type* buf, fill_window w) {
    const window_groups groups = groups_of(w);
    const std::uint64_t end = groups.first_whole + static_cast<std::uint64_t>(groups.whole);
    for (std::uint64_t m = groups.first_whole; m < end;) {
        typename V::value_type* const out = buf + (4 * m - w.offset);
        if (m % batch_groups == 0 && end - m >= batch_groups) {
            write_batch(variate, batch, key, m, out);
            m += batch_groups;
        } else {
            group_values(variate, key, m, out);
            ++m;
        }
    }
    write_partial_groups(variate, key, groups, buf, w);
}

// The workers take pieces of a fill in turn from a shared count, so that a worker slowed by other
// work on the machine leaves more pieces to the others (which worker fills a piece changes no
// bit). A piece of 65536 elements keeps a worker's count lookups rare.
constexpr std::uint64_t piece_elements = 65536;

template <class V>
int host_fill(const char* name, const V& variate, typename V::value_type* buf, long long N, std::uint64_t seed,
              std::uint64_t offset, int nworkers) {
    const request r = review(name, variate, buf, N, offset);
    if (r != request::fill) return r == request::empty ? qorcu_success : qorcu_failure;
    // nworkers as an explicit geometry, looked at only when there is work
    if (ridizur::detail::refuse_device_memory(buf, N, name) || ridizur::detail::refuses_workers(name, nworkers))
        return qorcu_failure;
    const philox_key key = philox::philox_seed_key(seed);
    const std::uint64_t n = static_cast<std::uint64_t>(N), pieces = (n + piece_elements - 1) / piece_elements;
    with_batch(util::simd_current(), [&](auto batch) {
        std::atomic<std::uint64_t> next_piece{0};
        const auto take_pieces = [&] {
            for (std::uint64_t p = next_piece++; p < pieces; p = next_piece++) {
                const std::uint64_t begin = p * piece_elements;
                fill_host_window(variate, batch, key, buf,
                                 fill_window{offset, begin, n - begin < piece_elements ? n : begin + piece_elements});
            }
        };
        // A piece is a long work, and a worker takes pieces until none is left: the pool is woken at
        // once, not after the first worker (which could be the whole fill). No more workers than
        // pieces: the pool takes a long first work for a sign that the others are long too, and
        // would wake its threads for workers that find nothing left (a one-piece fill of 2^16
        // elements took 87 us on a 13-worker plan against 67 us on one).
        const int workers = pieces < static_cast<std::uint64_t>(nworkers) ? static_cast<int>(pieces) : nworkers;
        util::qorcpu_run_workers(
            workers, [&](int) { take_pieces(); }, pieces > 1);
        take_pieces();  // the calling thread takes what is left when a worker could not be started
    });
    return qorcu_success;
}

template <class V>
int host_fill(const char* name, const V& variate, typename V::value_type* buf, long long N, std::uint64_t seed,
              std::uint64_t offset) {
    const int workers = util::qorcpu_cputhreading_threadplan(N < INT_MAX ? static_cast<int>(N) : INT_MAX);
    return host_fill(name, variate, buf, N, seed, offset, workers);
}

}  // namespace

namespace detail {

/// out[l] = philox4x32_10 under the key of the counter `first` with l added to its z word (modulo
/// 2^32), for l < 16, by the host fills' batch of SIMD path p; false, and nothing written, where
/// this CPU cannot run p. For the tests, which declare it.
bool philox4x32_10_batch_on(util::simd_path p, philox_ctr first, philox_key key, philox_ctr* out) {
    if (!util::simd_supported(p)) return false;
    batch_words b;
    with_batch(p, [&](auto batch) { batch(first, key, b); });
    for (int l = 0; l < batch_groups; ++l) out[l] = lane(b, l);
    return true;
}

/// The host form of the group store, for the tests, which declare it.
template <class T>
void store_aligned_group_on_host(const T (&values)[4], T* out) {
    store_aligned_group(values, out);
}
template void store_aligned_group_on_host<float>(const float (&)[4], float*);
template void store_aligned_group_on_host<double>(const double (&)[4], double*);

}  // namespace detail

// ---- the public fills: each variate's four, all through the drivers above ------------------------

// Each fill's device forms: synchronous, or on a stream; default or explicit geometry.
using ridizur::detail::synchronous;

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and names, which parentheses would break
#define QORCU_PHILOX_FILLS(NAME, VARIATE)                                                                             \
    int dbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset) {        \
        return device_fill("dbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset, synchronous{});                    \
    }                                                                                                                 \
    int dbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset,          \
                            int nblocks, int nthreads) {                                                              \
        return device_fill("dbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset, nblocks, nthreads, synchronous{}); \
    }                                                                                                                 \
    int dbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset,          \
                            cudaStream_t stream) {                                                                    \
        return device_fill("dbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset, stream);                           \
    }                                                                                                                 \
    int dbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset,          \
                            int nblocks, int nthreads, cudaStream_t stream) {                                         \
        return device_fill("dbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset, nblocks, nthreads, stream);        \
    }                                                                                                                 \
    int hbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset) {        \
        return host_fill("hbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset);                                     \
    }                                                                                                                 \
    int hbuff_philox_##NAME(VARIATE::value_type* buf, long long N, std::uint64_t seed, std::uint64_t offset,          \
                            int nworkers) {                                                                           \
        return host_fill("hbuff_philox_" #NAME, VARIATE{}, buf, N, seed, offset, nworkers);                           \
    }
// NOLINTEND(bugprone-macro-parentheses)

QORCU_PHILOX_FILLS(u32, u32_variate)
QORCU_PHILOX_FILLS(randf, randf_variate)
QORCU_PHILOX_FILLS(rand, rand_variate)
QORCU_PHILOX_FILLS(randnf, randnf_variate)
QORCU_PHILOX_FILLS(randn, randn_variate)
#undef QORCU_PHILOX_FILLS

// The variates with parameters carry them; randint's width chooses its shape.
namespace {
template <class Fill>
int with_randint_variate(int low, int high, Fill fill) {
    const randint_map range{low, high};
    return philox::randint_takes_two_words(low, high) ? fill(wide_randint_variate{range})
                                                      : fill(randint_variate{range});
}
template <class Fill>
int with_randint64_variate(std::int64_t low, std::int64_t high, Fill fill) {
    return fill(randint64_variate{randint64_map{low, high}});
}
// The other variates' parameters are their maps' (poisson's: its constants, computed once a fill).
template <class Fill>
int with_exponentialf_variate(float scale, Fill fill) {
    return fill(exponentialf_variate{{scale}});
}
template <class Fill>
int with_exponential_variate(double scale, Fill fill) {
    return fill(exponential_variate{{scale}});
}
template <class Fill>
int with_lognormalf_variate(float mean, float sigma, Fill fill) {
    return fill(lognormalf_variate{{mean, sigma}});
}
template <class Fill>
int with_lognormal_variate(double mean, double sigma, Fill fill) {
    return fill(lognormal_variate{{mean, sigma}});
}
template <class Fill>
int with_uniformf_variate(float low, float high, Fill fill) {
    return fill(uniformf_variate{{low, high}});
}
template <class Fill>
int with_uniform_variate(double low, double high, Fill fill) {
    return fill(uniform_variate{{low, high}});
}
template <class Fill>
int with_poisson_variate(double lam, Fill fill) {
    return fill(poisson_variate{philox::poisson_params_of(lam)});
}
}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types, names and parenthesised lists
// The parameters go through as PARAMS (the declarations) and ARGS (the names), each in parentheses.
#define QORCU_UNPARENTHESISED(...) __VA_ARGS__
#define QORCU_PHILOX_PARAMETER_FILLS(NAME, T, PARAMS, ARGS)                                                       \
    int dbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset) {                                                               \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return device_fill("dbuff_philox_" #NAME, v, buf, N, seed, offset, synchronous{});                    \
        });                                                                                                       \
    }                                                                                                             \
    int dbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset, int nblocks, int nthreads) {                                    \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return device_fill("dbuff_philox_" #NAME, v, buf, N, seed, offset, nblocks, nthreads, synchronous{}); \
        });                                                                                                       \
    }                                                                                                             \
    int dbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset, cudaStream_t stream) {                                          \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return device_fill("dbuff_philox_" #NAME, v, buf, N, seed, offset, stream);                           \
        });                                                                                                       \
    }                                                                                                             \
    int dbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset, int nblocks, int nthreads, cudaStream_t stream) {               \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return device_fill("dbuff_philox_" #NAME, v, buf, N, seed, offset, nblocks, nthreads, stream);        \
        });                                                                                                       \
    }                                                                                                             \
    int hbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset) {                                                               \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return host_fill("hbuff_philox_" #NAME, v, buf, N, seed, offset);                                     \
        });                                                                                                       \
    }                                                                                                             \
    int hbuff_philox_##NAME(T* buf, long long N, QORCU_UNPARENTHESISED PARAMS, std::uint64_t seed,                \
                            std::uint64_t offset, int nworkers) {                                                 \
        return with_##NAME##_variate(QORCU_UNPARENTHESISED ARGS, [&](auto v) {                                    \
            return host_fill("hbuff_philox_" #NAME, v, buf, N, seed, offset, nworkers);                           \
        });                                                                                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)

QORCU_PHILOX_PARAMETER_FILLS(randint, int, (int low, int high), (low, high))
QORCU_PHILOX_PARAMETER_FILLS(randint64, std::int64_t, (std::int64_t low, std::int64_t high), (low, high))
QORCU_PHILOX_PARAMETER_FILLS(exponentialf, float, (float scale), (scale))
QORCU_PHILOX_PARAMETER_FILLS(exponential, double, (double scale), (scale))
QORCU_PHILOX_PARAMETER_FILLS(lognormalf, float, (float mean, float sigma), (mean, sigma))
QORCU_PHILOX_PARAMETER_FILLS(lognormal, double, (double mean, double sigma), (mean, sigma))
QORCU_PHILOX_PARAMETER_FILLS(uniformf, float, (float low, float high), (low, high))
QORCU_PHILOX_PARAMETER_FILLS(uniform, double, (double low, double high), (low, high))
QORCU_PHILOX_PARAMETER_FILLS(poisson, std::uint32_t, (double lam), (lam))
#undef QORCU_PHILOX_PARAMETER_FILLS
#undef QORCU_UNPARENTHESISED

}  // namespace random
}  // namespace ridizur
