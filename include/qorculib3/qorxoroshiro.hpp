// xoroshiro64** and xoroshiro128+ bit generators.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
