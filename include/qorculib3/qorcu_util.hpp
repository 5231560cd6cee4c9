/// \file
/// Host utilities: the processor-time clock in milliseconds.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

namespace ridizur {
namespace util {

/// Processor time used by the whole process so far, in milliseconds; host only. While several
/// threads work it advances by the sum of their busy times.
double time_msec();

}  // namespace util
}  // namespace ridizur
