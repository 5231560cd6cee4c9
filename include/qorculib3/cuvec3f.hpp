// Three-component float vector cuvec3f, 3x3 float matrix cumat3f and their geometry helpers.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
