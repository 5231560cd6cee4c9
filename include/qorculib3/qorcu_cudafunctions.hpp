// GPU runtime diagnostics: cuda_errortrap.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

namespace ridizur {

/// Reports and clears the calling thread's pending GPU runtime error; host only.
/// Prints "<label> :<error text>" and returns 1 when an error was pending, else returns 0 silently.
/// Note the sense: 1 means an error was found, the opposite of qorcu_success.
int cuda_errortrap(const char* label);

}  // namespace ridizur
