// The library constants: their bit patterns on the host and in a kernel, the special values and
// the result codes.
#include <qorculib3/qorcu_constants.hpp>

#include "qorcu_test_support.hpp"

#include <cstdint>
#include <limits>

using namespace ridizur;
using qorcu_test::bits;

namespace {

struct constant_bits {
    QORCU_HD std::uint64_t operator()(int i) const {
        switch (i) {
        case 0: return bits(ridizur::nan);
        case 1: return bits(ridizur::inf);
        case 2: return bits(ridizur::pi);
        case 3: return bits(fnan);
        case 4: return bits(finf);
        default: return bits(pif);
        }
    }
};

const std::uint64_t expected_constant_bits[] = {0x7FF8000000000000u, 0x7FF0000000000000u, 0x400921FB54442D19u,
                                                0x7FC00000u,         0x7F800000u,         0x40490FDBu};

}  // namespace

TEST(Constants, BitPatternsOnHostAndInKernel) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(constant_bits{}, expected_constant_bits);
    // pi sits one ulp above the double nearest to pi.
    EXPECT_EQ(bits(ridizur::pi) - 1, bits(3.14159265358979323846));
}

TEST(Constants, SpecialValuesAndResultCodes) {
    EXPECT_NE(ridizur::nan, ridizur::nan);
    EXPECT_NE(fnan, fnan);
    EXPECT_GT(ridizur::inf, std::numeric_limits<double>::max());
    EXPECT_GT(finf, std::numeric_limits<float>::max());
    EXPECT_EQ(qorcu_success, 1);
    EXPECT_EQ(qorcu_meh, 0);
    EXPECT_EQ(qorcu_failure, -1);
    EXPECT_EQ(qorcu_defnblocks, 256);
    EXPECT_EQ(qorcu_defnthreads, 512);
    EXPECT_EQ(qorcu_defcputhreads, 8);
}
