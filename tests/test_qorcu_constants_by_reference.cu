// The library constants bound to references and taken by address in a kernel, as most of the
// value API takes its arguments by const&: each needs a copy on the device side, not only a value
// that the compiler folds in.
#include <qorculib3/qorcumath.hpp>
#include <qorculib3/qorcurandlcg.hpp>

#include "qorcu_test_support.hpp"

#include <cstdint>
#include <cstring>

using namespace ridizur;
using qorcu_test::bits;

namespace {

/// The object representation of whatever v refers to, read through its address.
template <class T>
QORCU_HD std::uint64_t bits_by_reference(const T& v) {
    std::uint64_t b = 0;
    memcpy(&b, &v, sizeof v);
    return b;
}

// Usable in constant expressions in kernels too.
static_assert(qorcu_defnthreads % 32 == 0 && 2 * pi > 6.0 && random::lcg::dpr32_mod == 1 << 29, "");

struct each_constant {
    QORCU_HD std::uint64_t operator()(int i) const {
        using namespace random::lcg;
        switch (i) {
        case 0: return bits_by_reference(qorcu_defnblocks);
        case 1: return bits_by_reference(qorcu_defnthreads);
        case 2: return bits_by_reference(qorcu_defcputhreads);
        case 3: return bits_by_reference(qorcu_success);
        case 4: return bits_by_reference(qorcu_meh);
        case 5: return bits_by_reference(qorcu_failure);
        case 6: return bits_by_reference(ridizur::nan);
        case 7: return bits_by_reference(fnan);
        case 8: return bits_by_reference(ridizur::inf);
        case 9: return bits_by_reference(finf);
        case 10: return bits_by_reference(ridizur::pi);
        case 11: return bits_by_reference(pif);
        case 12: return bits_by_reference(dpr32_mod);
        case 13: return bits_by_reference(dpr32_mult);
        case 14: return bits_by_reference(random_dpr64_mod);
        default: {
            constexpr long mult = random_dpr64_mult;  // a constant expression in device code
            int lanes[qorcu_defnthreads / 256] = {int(mult), 0};
            return bits_by_reference(random_dpr64_mult) ^ std::uint64_t(lanes[0] - mult);
        }
        }
    }
};

const std::uint64_t expected_bits[] = {256,
                                       512,
                                       8,
                                       1,
                                       0,
                                       0xFFFFFFFFu,
                                       0x7FF8000000000000u,
                                       0x7FC00000u,
                                       0x7FF0000000000000u,
                                       0x7F800000u,
                                       0x400921FB54442D19u,
                                       0x40490FDBu,
                                       536870912,
                                       25137,
                                       4294967295u,
                                       1201633};

/// The value API on the constants, each passed by const&.
struct constants_in_value_api {
    QORCU_HD std::uint64_t operator()(int i) const {
        using namespace random::lcg;
        const double x = 1.0 + 3.25 * i;
        switch (i % 6) {
        case 0: return bits(ridizur::mod(x, ridizur::pi));
        case 1: return bits(ridizur::mod(float(x), pif));
        case 2: return bits(ridizur::max(x, ridizur::inf) + ridizur::min(x, -ridizur::inf));
        case 3: return bits(ridizur::min(float(x), fnan)) ^ bits(ridizur::max(float(x), finf));
        case 4: return std::uint64_t(ridizur::mod(-i, qorcu_defnthreads) + ridizur::mod(-i, dpr32_mod));
        default:
            return std::uint64_t(ridizur::mod(-long(i), random_dpr64_mod) +
                                 ridizur::truediv(qorcu_failure, qorcu_success));
        }
    }
};

}  // namespace

TEST(ConstantsByReference, EachConstantReadThroughItsAddressOnHostAndInKernel) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_known_answers(each_constant{}, expected_bits);
}

TEST(ConstantsByReference, ValueApiTakesTheConstantsInKernelAsOnHost) {
    QORCU_NEEDS_DEVICE();
    qorcu_test::expect_kernel_matches_host<std::uint64_t>(constants_in_value_api{}, 24);
}
