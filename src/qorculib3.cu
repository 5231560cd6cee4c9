// Umbrella module: carries the library constants and nothing else.
#include "qorculib3/qorculib3.hpp"
