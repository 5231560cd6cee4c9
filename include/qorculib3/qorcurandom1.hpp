// Random variates (raw, integer, uniform, normal) from xoroshiro64** states, and global_randstate.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
