// CPU thread plan: how many host worker threads a buffer operation uses.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

namespace ridizur::util {

/// Number of worker threads (1 to 1000) for a host operation on n elements, planned for this
/// machine's hardware thread count; host only.
int qorcpu_cputhreading_threadplan(int n);

/// The same rule for a given hardware thread count h (0 when the count is unknown).
int qorcpu_cputhreading_threadplan_for(int n, int h);

}  // namespace ridizur::util
