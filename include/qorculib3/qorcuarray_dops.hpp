// Operations on raw device buffers: sum, minimum and maximum, set-all, and the LCG fills.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
