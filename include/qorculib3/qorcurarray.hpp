// Mirrored ragged array curarray<T>: sub-arrays kept on the host and mirrored on one GPU.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
