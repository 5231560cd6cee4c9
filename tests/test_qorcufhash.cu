// The coordinate hash: its remainder against fmodf, published values on the host and in a
// kernel, symmetry, range and period, non-finite coordinates, and the same bits in a kernel as
// on the host.
#include <qorculib3/qorcufhash.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace ridizur::random;
using qorcu_test::bits;
using std::uint32_t;

namespace {

// Finite floats of every magnitude: random bit patterns with the all-ones exponent left out.
std::vector<float> finite_floats() {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 0.5f,
                                 9999.0f,
                                 10000.0f,
                                 1e30f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min()};
    std::mt19937 pick(5);
    while (values.size() < 100000) {
        const uint32_t b = static_cast<uint32_t>(pick());  // a 32-bit word: exact
        if (((b >> 23) & 0xFFu) == 0xFFu) continue;
        float f;
        std::memcpy(&f, &b, sizeof f);
        values.push_back(f);
    }
    for (int i = -2000; i <= 2000; ++i) values.push_back(static_cast<float>(i) * 0.37f);
    return values;
}

}  // namespace

TEST(Fhash, RemainderIsExactlyFmodf) {
    // The host computes the remainder in double below 2^40; it must be fmodf's to the bit, also
    // right at and around multiples of 10000, where the quotient's rounding matters.
    std::vector<float> values = {0.0f, 0x1p40f, std::nextafter(0x1p40f, 0.0f), ridizur::fnan, ridizur::finf};
    for (float x : finite_floats()) values.push_back(std::fabs(x));
    for (float k : {1.0f, 3.0f, 9999.0f, 12345.0f, 1e6f, 16777215.0f, 1e8f}) {
        float v = k * 10000.0f;
        for (int j = 0; j < 8; ++j) v = std::nextafter(v, 0.0f);
        for (int j = 0; j < 16; ++j, v = std::nextafter(v, ridizur::finf)) values.push_back(v);
    }
    for (float v : values) {
        ASSERT_EQ(bits(fhash::detail::remainder_of_period(v)), bits(std::fmod(v, 10000.0f))) << std::hexfloat << v;
    }
}

namespace {

// Row i of the published hash values, as a bit pattern.
struct published_hash {
    QORCU_HD uint32_t operator()(int i) const {
        switch (i) {
        case 0: return bits(fhash::fhash1d_su(0.0f));
        case 1: return bits(fhash::fhash1d_su(1.0f));
        case 2: return bits(fhash::fhash3d_su(1.0f, 2.0f, 3.0f));
        default: return bits(fhash::fhash4d_su(1.0f, 2.0f, 3.0f, 4.0f));
        }
    }
};
const uint32_t published_hashes[] = {0x3F24A8C1u, 0x3F553261u, 0x3F0DAB9Fu, 0x3F523A2Au};

}  // namespace

TEST(Fhash, PublishedBitPatterns) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(published_hash{}, published_hashes);
}

TEST(Fhash, SymmetricInRangeAndPeriodic) {
    for (float x : finite_floats()) {
        const float h = fhash::fhash1d_su(x);
        ASSERT_EQ(bits(h), bits(fhash::fhash1d_su(-x))) << x;
        ASSERT_TRUE(h >= 0.0f && h < 1.0f) << x << " gives " << h;
        const float h3 = fhash::fhash3d_su(x, -x, x * 0.5f);
        const float h4 = fhash::fhash4d_su(x, 1.0f, -x, 3.0f);
        ASSERT_TRUE(h3 >= 0.0f && h3 < 1.0f) << x;
        ASSERT_TRUE(h4 >= 0.0f && h4 < 1.0f) << x;
    }
    EXPECT_EQ(bits(fhash::fhash1d_su(-0.0f)), bits(fhash::fhash1d_su(0.0f)));
    // Exact floats whose absolute values differ by multiples of 10000 hash alike.
    for (float x : {0.0f, 5.0f, 123.5f, 9999.25f})
        for (float k : {1.0f, 2.0f, 7.0f, 100.0f}) {
            EXPECT_EQ(bits(fhash::fhash1d_su(x + 10000.0f * k)), bits(fhash::fhash1d_su(x))) << x << " " << k;
            EXPECT_EQ(bits(fhash::fhash1d_su(-(x + 10000.0f * k))), bits(fhash::fhash1d_su(x))) << x << " " << k;
        }
}

TEST(Fhash, InfiniteOrNanCoordinatesGiveNan) {
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         ridizur::fnan};
    for (float b : bad) {
        EXPECT_TRUE(std::isnan(fhash::fhash1d_su(b))) << b;
        for (int position = 0; position < 4; ++position) {
            float c[4] = {1.0f, 2.0f, 3.0f, 4.0f};
            c[position] = b;
            if (position < 3) {
                EXPECT_TRUE(std::isnan(fhash::fhash3d_su(c[0], c[1], c[2]))) << b << " at " << position;
            }
            EXPECT_TRUE(std::isnan(fhash::fhash4d_su(c[0], c[1], c[2], c[3]))) << b << " at " << position;
        }
    }
}

namespace {

// Hash number i over `dims` coordinates, as a bit pattern.
struct hash_value {
    int dims;
    QORCU_HD uint32_t operator()(int i) const {
        const float x = static_cast<float>(i - 500) * 0.731f;
        switch (dims) {
        case 1: return bits(fhash::fhash1d_su(x));
        case 3: return bits(fhash::fhash3d_su(x, x * 0.25f + 3.0f, -x));
        default: return bits(fhash::fhash4d_su(x, 2.5f, x * x, -7.0f));
        }
    }
};

}  // namespace

TEST(Fhash, SameBitsInAKernelAsOnTheHost) {
    QORCU_NEEDS_DEVICE();
    for (const int dims : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(dims) + " coordinates");
        qorcu_test::expect_kernel_matches_host<uint32_t>(hash_value{dims}, 1000);
    }
}
