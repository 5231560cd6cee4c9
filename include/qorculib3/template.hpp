/// \file
/// Module template: carries the library constants and nothing else.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
