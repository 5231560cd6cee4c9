// The cuvec4i module's translation unit: every operation is inline in the header.
#include "qorculib3/cuvec4i.hpp"
