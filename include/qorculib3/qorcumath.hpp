// Scalar math helpers: non-negative modulo, rounding-down division, NaN-tolerant min/max, planar angle, azimuth and elevation.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
