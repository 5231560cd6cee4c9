// Geometry module: carries the library constants and nothing else.
#include "qorculib3/qorcugeom.hpp"
