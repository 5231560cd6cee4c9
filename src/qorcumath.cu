// The scalar math module's self-check (the helpers are inline in the header).
#include "qorculib3/qorcumath.hpp"

#include <cstdio>

namespace ridizur {

void test_qorcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace ridizur
