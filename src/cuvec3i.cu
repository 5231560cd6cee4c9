// Three-component int vector cuvec3i.
#include "qorculib3/cuvec3i.hpp"
