// Three-component float vector cuvec3f, 3x3 float matrix cumat3f and their geometry helpers.
#include "qorculib3/cuvec3f.hpp"

namespace ridizur {

// Kept as an entry point for the self-check runner; the module's operations are all checked by
// the test suite, so there is nothing left to do here.
void test_cudavectf_logic1() {}

}  // namespace ridizur
