// Scalar math helpers: non-negative modulo, rounding-down division, NaN-tolerant min/max, planar angle, azimuth and elevation.
#include "qorculib3/qorcumath.hpp"

#include <cstdio>

namespace ridizur {

void test_qorcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace ridizur
