// Three-component float vector cuvec3f, 3x3 float matrix cumat3f and their geometry helpers.
#include "qorculib3/cuvec3f.hpp"
