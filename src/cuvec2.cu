// Two-component double vector cuvec2, 2x2 double matrix cumat2 and their geometry helpers.
#include "qorculib3/cuvec2.hpp"
