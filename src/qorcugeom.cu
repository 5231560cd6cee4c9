// The geometry module's translation unit: it defines nothing beyond the header's constants.
#include "qorculib3/qorcugeom.hpp"
