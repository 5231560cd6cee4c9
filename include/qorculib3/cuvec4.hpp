// Four-component double vector cuvec4, 4x4 double matrix cumat4 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
