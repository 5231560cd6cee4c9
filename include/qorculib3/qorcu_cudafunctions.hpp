/// \file
/// GPU runtime diagnostics: cuda_errortrap, and cuda_sync_report after every kernel launch.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

namespace ridizur {

/// Reports and clears the calling thread's pending GPU runtime error; host only.
/// Prints "<label> :<error text>" and returns 1 when an error was pending, else returns 0 silently.
/// Note the sense: 1 means an error was found, the opposite of qorcu_success.
int cuda_errortrap(const char* label);

/// The fixed sequence after a kernel launch: waits for the GPU, takes the runtime's last error
/// and, if there is one, prints `format` (a printf format with one %s) with its text; host only.
/// Returns 1 when an error was reported, else 0. A null format prints the error text alone. The
/// format is printed as text with the error text in place of its first %s (and % for %%), never
/// handed to printf, so that any other conversion in it prints as written.
int cuda_sync_report(const char* format);

}  // namespace ridizur
