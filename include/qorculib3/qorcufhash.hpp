// Stateless hash of float coordinates to repeatable pseudo-random values in [0, 1).
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
