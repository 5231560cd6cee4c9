// Host allocations that fail on demand: the test program replaces the non-throwing global
// operator new (single objects and arrays), which is how the library allocates where it must
// survive running out of memory. Every other allocation is untouched. Beside it, the fixture of
// the fault tests, which disarms every fault hook after each test.
#pragma once

#include "qorcu_test_support.hpp"

namespace qorcu_test {

/// The k-th next non-throwing array allocation (new (std::nothrow) T[n]) fails; k <= 0 cancels.
void fail_nothrow_array_allocation(int k);
/// The k-th next non-throwing single-object allocation (new (std::nothrow) T) fails, and with it
/// the count - 1 after it, in a row; k <= 0 cancels.
void fail_nothrow_object_allocation(int k, int count = 1);

#if !defined(QORCU_BACKEND_CUDA)
/// Fixture of the fault tests (the stand-in's hooks exist on the host backend only): after each
/// test no device allocation, copy, occupancy query or host allocation is armed to fail, the device is present
/// again, streams are no longer deferred and their work has run, no error is pending, and no device
/// block may have leaked.
class fault_test : public no_leak_test {
protected:
    void TearDown() override {
        hostgpu::fail_allocation(0);
        hostgpu::fail_copy(0);
        hostgpu::fail_occupancy(0);
        hostgpu::set_device_absent(false);
        hostgpu::defer_streams(false);
        cudaDeviceSynchronize();
        fail_nothrow_array_allocation(0);
        fail_nothrow_object_allocation(0);
        cudaGetLastError();
        no_leak_test::TearDown();
    }
};
#endif

}  // namespace qorcu_test
