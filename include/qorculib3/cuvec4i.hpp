// Four-component int vector cuvec4i.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
