// The cuvec4f module's translation unit: every operation of cuvec4f and cumat4f is inline in the header.
#include "qorculib3/cuvec4f.hpp"
