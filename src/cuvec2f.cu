// Two-component float vector cuvec2f, 2x2 float matrix cumat2f and their geometry helpers.
#include "qorculib3/cuvec2f.hpp"
