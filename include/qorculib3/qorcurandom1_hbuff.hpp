// Threaded host buffer random fills: one derived generator state per worker thread.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
