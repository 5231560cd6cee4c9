// Four-component float vector cuvec4f, 4x4 float matrix cumat4f and their geometry helpers.
#include "qorculib3/cuvec4f.hpp"
