// Host allocations that fail on demand: the test program replaces the non-throwing global
// operator new (single objects and arrays), which is how the library allocates where it must
// survive running out of memory. Every other allocation is untouched.
#pragma once

namespace qorcu_test {

/// The k-th next non-throwing array allocation (new (std::nothrow) T[n]) fails; k <= 0 cancels.
void fail_nothrow_array_allocation(int k);
/// The k-th next non-throwing single-object allocation (new (std::nothrow) T) fails; k <= 0 cancels.
void fail_nothrow_object_allocation(int k);

}  // namespace qorcu_test
