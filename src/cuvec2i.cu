// The cuvec2i module's translation unit: every operation is inline in the header.
#include "qorculib3/cuvec2i.hpp"
