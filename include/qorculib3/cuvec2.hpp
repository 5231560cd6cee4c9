// Two-component double vector cuvec2, 2x2 double matrix cumat2 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
