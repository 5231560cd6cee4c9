// Host utilities: the processor-time clock.
#include <qorculib3/qorcu_util.hpp>

#include <gtest/gtest.h>

using namespace ridizur;

TEST(TimeMsec, NonDecreasingProcessorTime) {
    const double t0 = util::time_msec();
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i) sink = sink + i;
    const double t1 = util::time_msec();
    EXPECT_GE(t0, 0.0);
    EXPECT_GE(t1, t0);
    EXPECT_LT(t0, 60000.0);  // it counts from program start
}
