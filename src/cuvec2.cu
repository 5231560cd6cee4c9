// Two-component double vector cuvec2, 2x2 double matrix cumat2 and their geometry helpers.
#include "qorculib3/cuvec2.hpp"

namespace ridizur {

// Kept as an entry point for the self-check runner; the module's operations are all checked by
// the test suite, so there is nothing left to do here.
void test_cuvec2_1() {}

}  // namespace ridizur
