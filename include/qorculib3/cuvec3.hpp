// Three-component double vector cuvec3, 3x3 double matrix cumat3 and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
