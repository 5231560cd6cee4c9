// Four-component int vector cuvec4i.
#include "qorculib3/cuvec4i.hpp"
