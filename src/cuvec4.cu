// The cuvec4 module's translation unit: every operation of cuvec4 and cumat4 is inline in the header.
#include "qorculib3/cuvec4.hpp"
