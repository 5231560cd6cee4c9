// Two-component float vector cuvec2f, 2x2 float matrix cumat2f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
