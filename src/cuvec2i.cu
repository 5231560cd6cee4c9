// Two-component int vector cuvec2i.
#include "qorculib3/cuvec2i.hpp"
