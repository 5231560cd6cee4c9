// Two-component int vector cuvec2i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
