/// \file
/// Counter-based random numbers: the Philox4x32-10 bijection, a per-thread stream for kernels that
/// users write, and buffer fills in which element i depends on the seed and its stream position
/// alone, so that no GPU geometry, worker count, machine or split of the work changes a bit.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcu_crmath.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ridizur {
namespace random {
namespace philox {

/// A 128-bit Philox counter (or output block) as four words x, y, z, w.
struct philox_ctr {
    /** @{ */
    /// The words, x first in memory.
    std::uint32_t x, y, z, w;
    /** @} */
};
static_assert(sizeof(philox_ctr) == 16 && std::is_trivially_copyable<philox_ctr>::value,
              "philox_ctr is four plain words");

/// A 64-bit Philox key as two words x, y.
struct philox_key {
    /** @{ */
    /// The words, x first in memory.
    std::uint32_t x, y;
    /** @} */
};
static_assert(sizeof(philox_key) == 8 && std::is_trivially_copyable<philox_key>::value,
              "philox_key is two plain words");

// The published Philox4x32 constants, under their published names.
constexpr std::uint32_t PHILOX_M4x32_0 = 0xD2511F53u;  ///< multiplier of word x
constexpr std::uint32_t PHILOX_M4x32_1 = 0xCD9E8D57u;  ///< multiplier of word z
constexpr std::uint32_t PHILOX_W32_0 = 0x9E3779B9u;    ///< key increment of word x: the golden ratio
constexpr std::uint32_t PHILOX_W32_1 = 0xBB67AE85u;    ///< key increment of word y: sqrt(3) - 1

/// One Philox4x32 round with round key k; host+GPU.
QORCU_HD inline philox_ctr philox4x32_round(philox_ctr c, philox_key k) {
    const std::uint64_t p0 = static_cast<std::uint64_t>(PHILOX_M4x32_0) * c.x;
    const std::uint64_t p1 = static_cast<std::uint64_t>(PHILOX_M4x32_1) * c.z;
    return {static_cast<std::uint32_t>(p1 >> 32) ^ c.y ^ k.x, static_cast<std::uint32_t>(p1),
            static_cast<std::uint32_t>(p0 >> 32) ^ c.w ^ k.y, static_cast<std::uint32_t>(p0)};
}

/// The key of the round after one with key k: each word plus its increment, modulo 2^32; host+GPU.
QORCU_HD inline philox_key philox_next_round_key(philox_key k) { return {k.x + PHILOX_W32_0, k.y + PHILOX_W32_1}; }

/// Philox4x32-10: the published 10-round bijection of counter c under key k; host+GPU.
QORCU_HD inline philox_ctr philox4x32_10(philox_ctr c, philox_key k) {
    for (int round = 0; round < 10; ++round) {
        c = philox4x32_round(c, k);
        k = philox_next_round_key(k);
    }
    return c;
}

/// The key of a 64-bit seed: (low 32 bits, high 32 bits); host+GPU.
QORCU_HD inline philox_key philox_seed_key(std::uint64_t seed) {
    return {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
}

/// The counter of block b of subsequence q: (low, high 32 bits of b, low, high 32 bits of q). Its
/// output words x, y, z, w are words 4b .. 4b + 3 of that subsequence; host+GPU.
QORCU_HD inline philox_ctr philox_counter(std::uint64_t b, std::uint64_t q) {
    return {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32), static_cast<std::uint32_t>(q),
            static_cast<std::uint32_t>(q >> 32)};
}

/// Word k (0 x, 1 y, 2 z, 3 w, taken modulo 4) of a block; host+GPU.
QORCU_HD inline std::uint32_t philox_word(const philox_ctr& c, unsigned k) {
    switch (k % 4u) {
    case 1: return c.y;
    case 2: return c.z;
    case 3: return c.w;
    default: return c.x;
    }
}

// ---- the variates, from words ------------------------------------------------------------------

/// Uniform float in (0, 1] from one word w: float(w) * 2^-32 + 2^-33, in float; host+GPU, the same bits.
QORCU_HD inline float randf_of(std::uint32_t w) {
    return static_cast<float>(w) * 0x1p-32f + 0x1p-33f;  // 0x2F800000, 0x2F000000
}

/// The 53 bits z = x ^ (y << 21) of a double from two words; host+GPU.
QORCU_HD inline std::uint64_t bits53_of(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint64_t>(x) ^ (static_cast<std::uint64_t>(y) << 21);
}

/// Uniform double in (0, 1] from two words: z * 2^-53 + 2^-54 with z = bits53_of(x, y); host+GPU, the same bits.
QORCU_HD inline double rand_of(std::uint32_t x, std::uint32_t y) {
    return static_cast<double>(bits53_of(x, y)) * 0x1p-53 + 0x1p-54;  // 0x3CA0000000000000, 0x3C90000000000000
}

// randint over [low, high) maps one word where the width high - low is at most 2^31: each value
// then gets floor or ceil of 2^32 / width of the 2^32 words, at least two, and a power of two
// exactly as many. Above 2^31 some values would get one word and others two, twice as likely (a
// total variation from uniform of up to 1/4, which a birthday count sees), so wider ranges map two
// words, 64 bits: each value then within a factor 1 +- width / 2^64 (below 2^-32) of uniform.

/// True when randint over [low, high) takes two words: high > low and a width above 2^31; host+GPU.
QORCU_HD inline bool randint_takes_two_words(int low, int high) {
    return high > low && static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) > 0x80000000u;
}

/// Integer in [low, high) from one word: low + ((w * (high - low)) >> 32) in 64 bits, the width
/// taken unsigned (exact also where high - low overflows int); low when high <= low. The map of
/// randint for widths up to 2^31; host+GPU.
QORCU_HD inline int randint_of(std::uint32_t w, int low, int high) {
    if (high <= low) return low;
    const std::uint32_t width = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    const std::uint32_t step = static_cast<std::uint32_t>((static_cast<std::uint64_t>(w) * width) >> 32);
    return static_cast<int>(static_cast<std::uint32_t>(low) + step);  // stays below high
}

/// Integer in [low, high) from two words: low + ((b * (high - low)) >> 64) for the 64 bits
/// b = x + 2^32 y, the width taken unsigned; low when high <= low. The map of randint for widths
/// above 2^31; host+GPU, the same bits.
QORCU_HD inline int randint_of(std::uint32_t x, std::uint32_t y, int low, int high) {
    if (high <= low) return low;
    const std::uint64_t width = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    // (b * width) >> 64 in 64-bit steps: y * width + ((x * width) >> 32) stays below 2^64.
    const std::uint64_t step = (y * width + ((x * width) >> 32)) >> 32;
    return static_cast<int>(static_cast<std::uint32_t>(low) + static_cast<std::uint32_t>(step));
}

// randint64 over [low, high], both ends included so that the whole 64-bit range is one request,
// maps a whole block, 128 bits r = x + 2^32 y + 2^64 z + 2^96 w, to low + floor(r * width / 2^128)
// with width = high - low + 1 (up to 2^64): each value gets floor or ceil of 2^128 / width of the
// 2^128 blocks, so it is within a factor 1 +- width / 2^128 (at most 2^-64) of uniform, and the
// whole range maps the high 64 bits themselves.

/// The high 64 bits of the 128-bit product a * b, in 32-bit steps (the same bits on host and GPU).
QORCU_HD inline std::uint64_t mulhi64(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = static_cast<std::uint32_t>(a), a1 = a >> 32;
    const std::uint64_t b0 = static_cast<std::uint32_t>(b), b1 = b >> 32;
    const std::uint64_t low = a0 * b0, mid1 = a1 * b0, mid2 = a0 * b1;
    const std::uint64_t carry =
        ((low >> 32) + static_cast<std::uint32_t>(mid1) + static_cast<std::uint32_t>(mid2)) >> 32;
    return a1 * b1 + (mid1 >> 32) + (mid2 >> 32) + carry;
}

/// Integer in [low, high] from the four words of a block: low + floor(r * width / 2^128), computed
/// as the high 64 bits of hi * width + mulhi64(lo, width) (lo = x + 2^32 y, hi = z + 2^32 w), the
/// sum unsigned and modulo 2^64 for the whole range; low where high < low. host+GPU, the same bits.
QORCU_HD inline std::int64_t randint64_of(const philox_ctr& c, std::int64_t low, std::int64_t high) {
    if (high < low) return low;
    const std::uint64_t lo = c.x | (static_cast<std::uint64_t>(c.y) << 32);
    const std::uint64_t hi = c.z | (static_cast<std::uint64_t>(c.w) << 32);
    const std::uint64_t width_less_one = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    std::uint64_t step = hi;  // the whole range: width 2^64
    if (width_less_one != UINT64_MAX) {
        const std::uint64_t width = width_less_one + 1;
        const std::uint64_t below = hi * width, carried = mulhi64(lo, width);
        step = mulhi64(hi, width) + (below + carried < below);  // floor((hi * width * 2^64 + lo * width) / 2^128)
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + step);
}

/// Two standard normals of one Box-Muller pair: `first` from the sine, `second` from the cosine.
template <class T>
struct normal_pair {
    /** @{ */
    /// The sine value and the cosine value.
    T first, second;
    /** @} */
};

// The normals take the library's own logarithm, sine and cosine (qorcu_crmath.hpp) and correctly
// rounded square roots on the same bits u and v, so the host, the host backend, a GPU and the
// Python package give the same bits.

/// 0x30C90FDB: 2^-32 times 2pi in float (0x40C90FDB), the angle step of the float normals.
constexpr float randnf_angle_step = 0x1.921fb6p-30f;

/// The float pair from words a, b: u = randf_of(a), v = float(b) * (2^-32 2pi) + (2^-32 2pi) / 2
/// with 2pi as float, s = sqrt(-2 log u); (sin(v) s, cos(v) s) in float; host+GPU.
QORCU_HD inline normal_pair<float> randnf_pair_of(std::uint32_t a, std::uint32_t b) {
    const float u = randf_of(a);
    // The product is rounded on its own: fused into the add, as nvcc would, it would change v.
    const float v = crmath::product_rn(static_cast<float>(b), randnf_angle_step) + randnf_angle_step / 2.0f;
    const float s = crmath::sqrtf_rn(-2.0f * crmath::cr_logf(u));
    float sine, cosine;
    crmath::cr_sincosf(v, &sine, &cosine);
    return {sine * s, cosine * s};
}

/// The double pair from the words x0, y0, x1, y1 of two doubles: u = bits53_of(x0, y0) * 2^-53 +
/// 2^-54, v = bits53_of(x1, y1) * 2^-52 + 2^-53, s = sqrt(-2 log u); (sin(pi v) s, cos(pi v) s),
/// pi v taken exactly; host+GPU.
QORCU_HD inline normal_pair<double> randn_pair_of(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                                  std::uint32_t y1) {
    const double u = static_cast<double>(bits53_of(x0, y0)) * 0x1p-53 + 0x1p-54;
    const double v = static_cast<double>(bits53_of(x1, y1)) * 0x1p-52 + 0x1p-53;
    const double s = ::sqrt(-2.0 * crmath::cr_log(u));
    double sine, cosine;
    crmath::cr_sincospi(v, &sine, &cosine);
    return {sine * s, cosine * s};
}

// ---- the stream of one thread ------------------------------------------------------------------

/// A per-thread generator for kernels and host loops: word k of subsequence q under a seed's key
/// is word k mod 4 of philox4x32_10(philox_counter(k / 4, q), philox_seed_key(seed)). It keeps the
/// block of its current word, so most words cost no Philox call; host+GPU.
class philox_stream {
public:
    /// Starts at word `offset` of subsequence `subsequence`.
    QORCU_HD philox_stream(std::uint64_t seed, std::uint64_t subsequence, std::uint64_t offset)
        : key_(philox_seed_key(seed)), subsequence_(subsequence), position_(offset) {
        load_block();
    }

    /// The next word (one word).
    QORCU_HD std::uint32_t u32() {
        const std::uint32_t w = philox_word(block_, static_cast<unsigned>(position_ % 4));
        ++position_;
        if (position_ % 4 == 0) load_block();
        return w;
    }
    /// randf_of(next word) (one word).
    QORCU_HD float randf() { return randf_of(u32()); }
    /// rand_of(x, y) of the next two words (two words).
    QORCU_HD double rand() {
        const std::uint32_t x = u32();
        return rand_of(x, u32());
    }
    /// An integer in [low, high): randint_of(next word, low, high) for widths up to 2^31 (one
    /// word), else randint_of(x, y, low, high) of the next two words (see randint_takes_two_words).
    QORCU_HD int randint(int low, int high) {
        if (!randint_takes_two_words(low, high)) return randint_of(u32(), low, high);
        const std::uint32_t x = u32();
        return randint_of(x, u32(), low, high);
    }
    /// An integer in [low, high]: randint64_of of the next four words (low where high < low).
    QORCU_HD std::int64_t randint64(std::int64_t low, std::int64_t high) {
        const std::uint32_t x = u32(), y = u32(), z = u32();
        return randint64_of(philox_ctr{x, y, z, u32()}, low, high);
    }
    /// A float normal: the first of a pair reads two words and returns the pair's sine value,
    /// the next call returns its cosine value and reads nothing.
    QORCU_HD float randnf() {
        if (has_second_f_) {
            has_second_f_ = false;
            return second_f_;
        }
        const std::uint32_t a = u32();
        const normal_pair<float> p = randnf_pair_of(a, u32());
        second_f_ = p.second;
        has_second_f_ = true;
        return p.first;
    }
    /// A double normal: the first of a pair reads four words (two doubles' worth) and returns the
    /// sine value, the next call returns the cosine value and reads nothing.
    QORCU_HD double randn() {
        if (has_second_d_) {
            has_second_d_ = false;
            return second_d_;
        }
        const std::uint32_t x0 = u32(), y0 = u32(), x1 = u32();
        const normal_pair<double> p = randn_pair_of(x0, y0, x1, u32());
        second_d_ = p.second;
        has_second_d_ = true;
        return p.first;
    }
    /// Moves n words ahead (modulo 2^64) and drops a pending second normal.
    QORCU_HD void skip(std::uint64_t n) {
        position_ += n;
        has_second_f_ = has_second_d_ = false;
        load_block();
    }

private:
    QORCU_HD void load_block() { block_ = philox4x32_10(philox_counter(position_ / 4, subsequence_), key_); }

    philox_key key_;
    std::uint64_t subsequence_;
    std::uint64_t position_;  // the next word
    philox_ctr block_;        // the block that holds it
    float second_f_ = 0.0f;
    double second_d_ = 0.0;
    bool has_second_f_ = false, has_second_d_ = false;
};

// ---- the standard layout -----------------------------------------------------------------------

/// The standard layout of a seed's stream puts this many subsequences side by side: element i of
/// the word stream is word 4 (i / 262144) + i mod 4 of subsequence (i / 4) mod 65536, the layout
/// of the CUDA toolkit's PHILOX4_32_10 generator. So the stream's elements 4m .. 4m + 3 come from
/// one block of subsequence m mod 65536, as philox_stream(seed, m mod 65536, 4 (m / 65536)) reads
/// them (the double variates: two blocks, philox_stream(seed, m mod 65536, 8 (m / 65536))).
constexpr std::uint64_t standard_subsequences = 65536;

// ---- the elements of a fill ---------------------------------------------------------------------

namespace detail {

// The fills' variates, in the fills and in the fill-element functions alike. A variate turns one
// group of the stream, elements 4m .. 4m + 3, into four values, from `blocks` Philox blocks:
// blocks `blocks` (m / 65536) + j for j < blocks, of subsequence m mod 65536.

/// One value per word of a single block.
template <class T, class Map>
struct per_word_variate {
    using value_type = T;
    static constexpr int blocks = 1;
    Map map;
    QORCU_HD void operator()(const philox_ctr* c, T* out) const {
        for (unsigned k = 0; k < 4; ++k) out[k] = map(philox_word(c[0], k));
    }
};

/// One value per word pair (x, y), (z, w) of two blocks.
template <class T, class Map>
struct per_pair_variate {
    using value_type = T;
    static constexpr int blocks = 2;
    Map map;
    QORCU_HD void operator()(const philox_ctr* c, T* out) const {
        out[0] = map(c[0].x, c[0].y);
        out[1] = map(c[0].z, c[0].w);
        out[2] = map(c[1].x, c[1].y);
        out[3] = map(c[1].z, c[1].w);
    }
};

/// One value per block of four blocks.
template <class T, class Map>
struct per_block_variate {
    using value_type = T;
    static constexpr int blocks = 4;
    Map map;
    QORCU_HD void operator()(const philox_ctr* c, T* out) const {
        for (int k = 0; k < 4; ++k) out[k] = map(c[k]);
    }
};

struct word_itself {
    QORCU_HD std::uint32_t operator()(std::uint32_t w) const { return w; }
};
struct randf_map {
    QORCU_HD float operator()(std::uint32_t w) const { return randf_of(w); }
};
struct rand_map {
    QORCU_HD double operator()(std::uint32_t x, std::uint32_t y) const { return rand_of(x, y); }
};
/// randint's map for widths up to 2^31, from one word, and above, from two.
struct randint_map {
    int low, high;
    QORCU_HD int operator()(std::uint32_t w) const { return randint_of(w, low, high); }
    QORCU_HD int operator()(std::uint32_t x, std::uint32_t y) const { return randint_of(x, y, low, high); }
};

/// randint64's map over [low, high], from a block.
struct randint64_map {
    std::int64_t low, high;
    QORCU_HD std::int64_t operator()(const philox_ctr& c) const { return randint64_of(c, low, high); }
};

using u32_variate = per_word_variate<std::uint32_t, word_itself>;
using randf_variate = per_word_variate<float, randf_map>;
using rand_variate = per_pair_variate<double, rand_map>;
using randint_variate = per_word_variate<int, randint_map>;
using wide_randint_variate = per_pair_variate<int, randint_map>;
using randint64_variate = per_block_variate<std::int64_t, randint64_map>;

template <class T>
QORCU_HD inline void put_pair(normal_pair<T> p, T* out) {
    out[0] = p.first;
    out[1] = p.second;
}

/// Two float pairs, from words (x, y) and (z, w) of one block.
struct randnf_variate {
    using value_type = float;
    static constexpr int blocks = 1;
    QORCU_HD void operator()(const philox_ctr* c, float* out) const {
        put_pair(randnf_pair_of(c[0].x, c[0].y), out);
        put_pair(randnf_pair_of(c[0].z, c[0].w), out + 2);
    }
};

/// Two double pairs, one from each block: its (x, y) double and its (z, w) double.
struct randn_variate {
    using value_type = double;
    static constexpr int blocks = 2;
    QORCU_HD void operator()(const philox_ctr* c, double* out) const {
        put_pair(randn_pair_of(c[0].x, c[0].y, c[0].z, c[0].w), out);
        put_pair(randn_pair_of(c[1].x, c[1].y, c[1].z, c[1].w), out + 2);
    }
};

/// The counter of block j of the groups of block index b and subsequence q.
template <class V>
QORCU_HD inline philox_ctr group_counter(std::uint64_t b, std::uint64_t q, int j) {
    return philox_counter(V::blocks * b + static_cast<std::uint64_t>(j), q);
}

/// The four values of group m.
template <class V>
QORCU_HD inline void group_values(const V& variate, philox_key key, std::uint64_t m, typename V::value_type* out) {
    philox_ctr c[V::blocks];
    for (int j = 0; j < V::blocks; ++j)
        c[j] = philox4x32_10(group_counter<V>(m / standard_subsequences, m % standard_subsequences, j), key);
    variate(c, out);
}

/// Stream element p of a variate under a seed's key: value p mod 4 of group p / 4.
template <class V>
QORCU_HD inline typename V::value_type stream_value(const V& variate, philox_key key, std::uint64_t p) {
    typename V::value_type values[4];
    group_values(variate, key, p / 4, values);
    return values[p % 4];
}

}  // namespace detail

/// \name The elements of a fill
/// fill_element_V(i, [low, high,] seed, offset) is element i of the buffer that a fill of V
/// (dbuff_philox_V or hbuff_philox_V of any length above i, on any geometry or worker count)
/// writes for that seed and offset: stream element p = offset + i (modulo 2^64). Called in a
/// kernel it gives the device fill's bits, on the host the host fill's (the two sides' normals
/// may differ in their last bits, see randnf_pair_of). The layout: stream elements 4m .. 4m + 3
/// form group m, drawn from subsequence m mod 65536 at block m / 65536 (u32, randf, randint:
/// element 4m + k is word k of that block; randnf: a pair from its words (x, y), one from (z, w))
/// or at blocks 2 (m / 65536) and 2 (m / 65536) + 1 (rand: element 4m + k from words (x, y) or
/// (z, w) of the first block for k < 2, of the second for k >= 2; randn: a pair from each block)
/// or at blocks 4 (m / 65536) + k for k < 4 (randint64: element 4m + k from all of block k).
/// So a kernel can redraw any element of a fill, or write a buffer of its own in the fill's
/// order. Each call computes the Philox block(s) of its group, which the group's other three
/// elements share. Host+GPU.
/// @{
/// Element i of a u32 fill: word offset + i of the seed's stream.
QORCU_HD inline std::uint32_t fill_element_u32(std::uint64_t i, std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::u32_variate{}, philox_seed_key(seed), offset + i);
}
/// Element i of a randf fill.
QORCU_HD inline float fill_element_randf(std::uint64_t i, std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::randf_variate{}, philox_seed_key(seed), offset + i);
}
/// Element i of a rand fill.
QORCU_HD inline double fill_element_rand(std::uint64_t i, std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::rand_variate{}, philox_seed_key(seed), offset + i);
}
/// Element i of a randnf fill: the sine value of its pair for even offset + i, else the cosine value.
QORCU_HD inline float fill_element_randnf(std::uint64_t i, std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::randnf_variate{}, philox_seed_key(seed), offset + i);
}
/// Element i of a randn fill: the sine value of its pair for even offset + i, else the cosine value.
QORCU_HD inline double fill_element_randn(std::uint64_t i, std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::randn_variate{}, philox_seed_key(seed), offset + i);
}
/// Element i of a randint fill of [low, high) (low where high <= low, which the fills refuse).
QORCU_HD inline int fill_element_randint(std::uint64_t i, int low, int high, std::uint64_t seed,
                                         std::uint64_t offset = 0) {
    const detail::randint_map range{low, high};
    const philox_key key = philox_seed_key(seed);
    return randint_takes_two_words(low, high)
               ? detail::stream_value(detail::wide_randint_variate{range}, key, offset + i)
               : detail::stream_value(detail::randint_variate{range}, key, offset + i);
}
/// Element i of a randint64 fill of [low, high] (low where high < low, which the fills refuse).
QORCU_HD inline std::int64_t fill_element_randint64(std::uint64_t i, std::int64_t low, std::int64_t high,
                                                    std::uint64_t seed, std::uint64_t offset = 0) {
    return detail::stream_value(detail::randint64_variate{{low, high}}, philox_seed_key(seed), offset + i);
}
/// @}

}  // namespace philox

// ---- buffer fills --------------------------------------------------------------------------------

/// \file
/// \details <h2>Buffer fills</h2>
/// Element i of a fill's buffer is element offset + i of the seed's stream in the standard layout:
/// - u32: word i
/// - randf: randf_of(word i)
/// - rand: rand_of of the (x, y) words (even i) or (z, w) words (odd i) of block
///   2 (i / 262144) + (i mod 4) / 2 of subsequence (i / 4) mod 65536
/// - randnf: elements 2j, 2j + 1: randnf_pair_of(word 2j, word 2j + 1)
/// - randn: elements 2j, 2j + 1: randn_pair_of of the words of rand elements 2j and 2j + 1
/// - randint: randint_of(word i, low, high) where high - low is at most 2^31, else randint_of of
///   the two words of rand element i (see randint_takes_two_words)
/// - randint64: randint64_of(block 4 (i / 262144) + i mod 4 of subsequence (i / 4) mod 65536, low,
///   high): every element takes one whole block, so any split of a fill draws the same elements
///
/// philox::fill_element_V gives any one element of a fill, for kernels and host loops of your own.
///
/// An element of a normal pair is the same whether its partner lies in the buffer or not. The
/// results never depend on the geometry, the number of workers or the machine: the GPU and the
/// host give the same bits for every variate, normals included (see randnf_pair_of). The words and
/// uniforms are, to the bit, what the CUDA toolkit's PHILOX4_32_10 host generator gives
/// (curandGenerate and curandGenerateUniform at the same offset, any offset;
/// curandGenerateUniformDouble at offsets 0 to 3), and the normals those of curandGenerateNormal
/// and curandGenerateNormalDouble (mean 0, deviation 1; the doubles at offsets 0 to 3) wherever
/// its math library's results are correctly rounded: a small fraction differs in the last bits
/// (docs/random.md). Beyond offset 3 the toolkit takes a double generator's offset in words and starts its subsequences out
/// of step, so that its doubles depend on the offset itself; at a toolkit offset of 2o, o a
/// multiple of 262144, they are these fills' doubles at offset o.
///
/// Each fill returns 1, or -1 with one line "<fill name>: <what is wrong>" on standard output and
/// the buffer untouched: N < 0, a null buffer with N > 0, a buffer with N > 0 that is not aligned
/// for its elements ("<fill name>: the buffer is not aligned to its element type", as the tree
/// reductions say), high <= low, offset + N above 2^64, a
/// launch the GPU refuses (an invalid explicit geometry, no device: "<fill name>: cuda error
/// <text>") or, on the host backend, a device buffer that is not live device memory for N
/// elements (in the same words, with the text of an illegal address, as a GPU faults on it) or a
/// host buffer that shares a byte with a live device block ("<fill name>: the buffer is device
/// memory, which the host cannot reach", as the host of a GPU machine faults on it), an explicit
/// worker count below 1. N = 0 writes nothing (and looks at no geometry or worker
/// count). Host only.
///
/// dbuff_philox_*: a device buffer, filled by one GPU thread per Philox block (four consecutive
/// elements) of the range, on a geometry that fills any GPU, or on nblocks x nthreads.
/// hbuff_philox_*: a host buffer, on the thread plan's workers for N, or on nworkers threads; the
/// pieces of a worker that cannot be started go to the others and to the calling thread.
///
/// <h2>Stream-ordered device fills</h2>
/// Each dbuff_philox_* form has a twin with a trailing `cudaStream_t stream` (pass the offset, and
/// the geometry if wanted, before it). It makes the same checks, enqueues its kernel on `stream`
/// and returns without waiting: it synchronises neither the device nor the stream and allocates
/// nothing. It returns 1 when the kernel is enqueued (or N = 0: nothing to enqueue), -1 with the
/// same one-line messages when it refuses the request or the runtime refuses the launch (an
/// invalid explicit geometry, a stream that is not live, no device). The buffer holds the fill,
/// with the synchronous form's bits, once the stream's work up to the fill has run: wait for the
/// stream or an event recorded after the fill (cudaStreamSynchronize, cudaEventSynchronize,
/// cudaStreamWaitEvent) before reading it. An error of the running kernel surfaces there, as for
/// any stream work.
///
/// Pending errors: a stream-ordered call that finds an error pending (cudaPeekAtLastError on
/// entry) enqueues nothing, prints "<name>: a runtime error was pending before the call
/// (<runtime's text>); nothing enqueued" and returns -1, leaving the error pending for its owner.
/// So it never reports or clears an error of the caller's earlier work as its own. A runtime
/// without a usable device keeps its error pending at every call, so there the stream forms say
/// this. Requests refused by their arguments (including N = 0, which succeeds) are answered
/// before, without a runtime call. The synchronous forms keep their behaviour: they wait for the
/// whole device and report the pending error as theirs. See docs/streams.md.

/** @{ */
/// 32-bit words: element i is word offset + i of the seed's stream. dbuff_philox_u32 fills a device
/// buffer, on nblocks x nthreads if given; hbuff_philox_u32 a host buffer, on nworkers threads if
/// given. Each returns 1, or -1 (see Buffer fills in the file's description). The
/// forms with a stream enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks,
                     int nthreads);
int dbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks,
                     int nthreads, cudaStream_t stream);
int hbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_u32(std::uint32_t* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nworkers);
/** @} */

/** @{ */
/// Uniform floats in (0, 1]: element i is randf_of(word offset + i). dbuff_philox_randf fills a
/// device buffer, on nblocks x nthreads if given; hbuff_philox_randf a host buffer, on nworkers
/// threads if given. Each returns 1, or -1 (see Buffer fills in the file's description). The
/// forms with a stream enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads);
int dbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads,
                       cudaStream_t stream);
int hbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_randf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nworkers);
/** @} */

/** @{ */
/// Uniform doubles in (0, 1]: element i is rand_of of two words of the stream. dbuff_philox_rand
/// fills a device buffer, on nblocks x nthreads if given; hbuff_philox_rand a host buffer, on
/// nworkers threads if given. Each returns 1, or -1 (see Buffer fills in the file's description). The
/// forms with a stream enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads);
int dbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads,
                      cudaStream_t stream);
int hbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_rand(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nworkers);
/** @} */

/** @{ */
/// Standard normal floats: elements 2j and 2j + 1 are one randnf_pair_of pair. dbuff_philox_randnf
/// fills a device buffer, on nblocks x nthreads if given; hbuff_philox_randnf a host buffer, on
/// nworkers threads if given. Each returns 1, or -1 (see Buffer fills in the file's description). The
/// forms with a stream enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads);
int dbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads,
                        cudaStream_t stream);
int hbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_randnf(float* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nworkers);
/** @} */

/** @{ */
/// Standard normal doubles: elements 2j and 2j + 1 are one randn_pair_of pair. dbuff_philox_randn
/// fills a device buffer, on nblocks x nthreads if given; hbuff_philox_randn a host buffer, on
/// nworkers threads if given. Each returns 1, or -1 (see Buffer fills in the file's description). The
/// forms with a stream enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads);
int dbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nblocks, int nthreads,
                       cudaStream_t stream);
int hbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_randn(double* buf, long long N, std::uint64_t seed, std::uint64_t offset, int nworkers);
/** @} */

/** @{ */
/// Integers in [low, high): element i is randint_of(word offset + i, low, high), or for widths
/// above 2^31 randint_of of the two words of rand element offset + i.
/// dbuff_philox_randint fills a device buffer, on nblocks x nthreads if given; hbuff_philox_randint
/// a host buffer, on nworkers threads if given. Each returns 1, or -1 (see Buffer fills in the
/// file's description). The forms with a stream enqueue the fill on it (see Stream-ordered
/// device fills).
int dbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset = 0);
int dbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset,
                         int nblocks, int nthreads);
int dbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset,
                         cudaStream_t stream);
int dbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset,
                         int nblocks, int nthreads, cudaStream_t stream);
int hbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset = 0);
int hbuff_philox_randint(int* buf, long long N, int low, int high, std::uint64_t seed, std::uint64_t offset,
                         int nworkers);
/** @} */

/** @{ */
/// 64-bit integers in [low, high], both included (so that the whole 64-bit range is one request):
/// element i is randint64_of of one Philox block, bias below 2^-64 for every range (see
/// randint64_of). dbuff_philox_randint64 fills a device buffer, on nblocks x nthreads if given;
/// hbuff_philox_randint64 a host buffer, on nworkers threads if given. Each returns 1, or -1 (see
/// Buffer fills in the file's description; high < low is refused). The forms with a stream
/// enqueue the fill on it (see Stream-ordered device fills).
int dbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset = 0);
int dbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset, int nblocks, int nthreads);
int dbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset, cudaStream_t stream);
int dbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset, int nblocks, int nthreads, cudaStream_t stream);
int hbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset = 0);
int hbuff_philox_randint64(std::int64_t* buf, long long N, std::int64_t low, std::int64_t high, std::uint64_t seed,
                           std::uint64_t offset, int nworkers);
/** @} */

}  // namespace random
}  // namespace ridizur
