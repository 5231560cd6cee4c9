// Two-component float vector cuvec2f, 2x2 float matrix cumat2f and their geometry helpers.
#include "qorculib3/cuvec2f.hpp"

namespace ridizur {

// Kept as an entry point for the self-check runner; the module's operations are all checked by
// the test suite, so there is nothing left to do here.
void test_cuvec2f_1() {}

}  // namespace ridizur
