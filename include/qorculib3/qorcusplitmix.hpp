// SplitMix64 generator, used to seed the xoroshiro generators.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
