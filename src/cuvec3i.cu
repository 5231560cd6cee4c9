// The cuvec3i module's translation unit: every operation is inline in the header.
#include "qorculib3/cuvec3i.hpp"
