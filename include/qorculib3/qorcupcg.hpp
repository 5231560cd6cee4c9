/// \file
/// PCG module: carries the library constants and nothing else.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
