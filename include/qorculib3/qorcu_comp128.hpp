// Double-precision complex numbers cucomp128 and the complex elementary functions.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
