/// \file
/// GPU runtime diagnostics: cuda_errortrap, cuda_sync_report after every kernel launch, and the
/// sink that the library's report lines go to.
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

/// Receives one report line of the library: `line` is the text as it would be printed, its
/// newline included (the self-checks' "could not write" lines have none), valid during the call.
using report_sink = void (*)(const char* line, void* user);

/// Sends every report line of the library (its refusals and runtime errors, cuda_errortrap and
/// cuda_sync_report, the file writer's and the self-checks' failure lines) to sink(line, user)
/// in place of standard output; a null sink restores standard output, the default. The
/// self-checks' values, statistics and timings stay on standard output. Thread-safe: lines from
/// several threads reach the sink one at a time, and once the call has returned the former sink
/// is neither running nor called again. The sink may itself call the library: a line that it
/// causes reaches it in turn. The stream-ordered entry points report through it too, so a sink
/// that waits for the device makes them wait. Host only.
void set_report_sink(report_sink sink, void* user);

}  // namespace ridizur
