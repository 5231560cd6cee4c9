// Random self-check routines: samples, statistics, timings and ndarray files.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
