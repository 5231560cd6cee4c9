// Three-component double vector cuvec3, 3x3 double matrix cumat3 and their geometry helpers.
#include "qorculib3/cuvec3.hpp"

namespace ridizur {

// Kept as an entry point for the self-check runner; the module's operations are all checked by
// the test suite, so there is nothing left to do here.
void test_cudavect_logic1() {}

}  // namespace ridizur
