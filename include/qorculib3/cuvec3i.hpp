// Three-component int vector cuvec3i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
