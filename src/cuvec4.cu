// Four-component double vector cuvec4, 4x4 double matrix cumat4 and their geometry helpers.
#include "qorculib3/cuvec4.hpp"
