// Four-component float vector cuvec4f, 4x4 float matrix cumat4f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
