// Single-precision complex numbers cucomp64.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
