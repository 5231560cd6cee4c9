// Dual-use array cuarray<T>: host storage with a device copy that kernels read by address; the ndarray file writer.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
