// The test support's own checks: the kernel-versus-host comparator of the cuda backend, run here,
// rejects what lies past its bound.
#include "qorcu_test_support.hpp"

#include <array>
#include <cmath>
#include <limits>

TEST(KernelComparison, TheBoundRejectsADifferenceJustPastIt) {
    // The test that kernel results meet on the cuda backend, run here: a scale of 2, a bound of
    // 8 epsilon, so a limit of 16 epsilon.
    const double eps = std::numeric_limits<double>::epsilon(), limit = 16 * eps;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto within = [](std::array<double, 2> got, std::array<double, 2> want, double bound, double scale = -1) {
        return bool(qorcu_test::elements_within("value", got, want, bound, scale));
    };
    const std::array<double, 2> want = {2.0, -1.0};
    EXPECT_TRUE(within({2.0 + limit, -1.0 - limit}, want, 8 * eps)) << "at the limit";
    EXPECT_FALSE(within({2.0, -1.0 - 2 * limit}, want, 8 * eps)) << "past it";
    EXPECT_FALSE(within({2.0 - 2 * limit, -1.0}, want, 8 * eps)) << "past it";
    EXPECT_FALSE(within({2.0 + limit + 2 * eps, -1.0}, want, 8 * eps)) << "one step past it";
    EXPECT_TRUE(within({2.0, -1.0 - 2 * limit}, want, 8 * eps, 4.0)) << "a scale given";
    EXPECT_FALSE(within({nan, -1.0}, want, 8 * eps)) << "a NaN for a number";
    EXPECT_FALSE(within({1.0, -1.0}, {nan, -1.0}, 8 * eps)) << "a number for a NaN";
    EXPECT_FALSE(within({-inf, -1.0}, {inf, -1.0}, inf)) << "the other infinity";
    EXPECT_TRUE(within({5.0, inf}, {1.0, inf}, inf)) << "only the non-finite asked for";
}

TEST(KernelComparison, OnTheHostBackendOnlyTheSameBitsPass) {
    // Where the device rounds as the host does, kernel_close asks for the host's bits, whatever
    // the bound: a value one ulp off fails even under an infinite one.
    if (qorcu_test::device_rounds_its_own_way) GTEST_SKIP() << "the cuda backend compares within the bound";
    const double inf = std::numeric_limits<double>::infinity();
    const std::array<double, 2> want = {2.0, -1.0};
    const std::array<float, 2> wantf = {2.0f, -1.0f};
    EXPECT_TRUE(qorcu_test::kernel_close<double>("value", want, want, 0.0));
    EXPECT_FALSE(
        qorcu_test::kernel_close<double>("value", std::array<double, 2>{std::nextafter(2.0, 3.0), -1.0}, want, inf));
    EXPECT_FALSE(
        qorcu_test::kernel_close<double>("value", std::array<double, 2>{2.0, std::nextafter(-1.0, 0.0)}, want, inf));
    EXPECT_FALSE(
        qorcu_test::kernel_close<float>("value", std::array<float, 2>{2.0f, std::nextafter(-1.0f, -2.0f)}, wantf, inf));
    EXPECT_FALSE(qorcu_test::kernel_close<double>("value", std::array<double, 2>{2.0, 1.0}, {2.0, -1.0}, inf))
        << "the sign too";
}
