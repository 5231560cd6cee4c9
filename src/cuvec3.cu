// Three-component double vector cuvec3, 3x3 double matrix cumat3 and their geometry helpers.
#include "qorculib3/cuvec3.hpp"
