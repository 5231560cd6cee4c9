// Device buffer random fills: one derived generator state per GPU thread.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
