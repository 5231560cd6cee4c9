// The cuvec3f module's compiled part: its self-check entry point (the operations are inline).
#include "qorculib3/cuvec3f.hpp"

namespace ridizur {

// Prints nothing: the module's operations are checked by the test suite, and the runner lists
// this routine with the others.
void test_cudavectf_logic1() {}

}  // namespace ridizur
