// The no-GPU checks: every GPU entry point, run where no GPU can be reached, must report the
// runtime's error and return without crashing or leaking. Their program's environment takes the
// device away on the host backend (the stand-in plays a machine without a GPU) and looks for one
// on the cuda backend; each check is a TEST_F of the fixture NoGpu.
#pragma once

#include "qorcu_test_support.hpp"

#include <string>

namespace qorcu_test {

/// Sets the program up as a machine without a GPU for the whole run.
class no_gpu_environment : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    /// True when the runtime reported a device: the checks have nothing to check then.
    static bool gpu_present();
};

/// The runtime's text for the error that a call gets here (no device, or no driver).
std::string runtime_error_text();

/// What the library's own lines (its entry points', not cuda_errortrap's or cuda_sync_report's)
/// add after that text: on the cuda backend "; no usable GPU or driver was found", since the
/// runtime's text may speak of the driver's version on a machine with no GPU at all.
std::string no_gpu_words();

/// True when `out` holds "<label><runtime error text>" (label as the library prints it).
bool printed_runtime_error(const std::string& out, const std::string& label);

}  // namespace qorcu_test

/// Fixture of the no-GPU checks: skips where a GPU is present, clears the pending error after each
/// check, and fails a check that leaves device blocks behind (counted on the host backend).
class NoGpu : public qorcu_test::no_leak_test {
protected:
    void SetUp() override;
    void TearDown() override;
};
