// Linear congruential generators with their device buffer fills.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
