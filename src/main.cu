// The banner program: links the whole library and runs none of it.
#include "qorculib3/qorcu_constants.hpp"

#include <cstdio>

int main() {
    std::printf("QOR Cuda Tavrin Tests.\n");
    return 0;
}
