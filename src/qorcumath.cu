// Scalar math helpers: non-negative modulo, rounding-down division, NaN-tolerant min/max, planar angle, azimuth and elevation.
#include "qorculib3/qorcumath.hpp"
