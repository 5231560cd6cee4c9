// Random self-check routines: samples, statistics, timings and ndarray files.
#include "qorculib3/qorcurandom_tests1.hpp"
