// Operations on raw device buffers: sum, minimum and maximum, set-all, and the LCG fills.
#include "qorculib3/qorcuarray_dops.hpp"
