// Double-precision complex numbers cucomp128 and the complex elementary functions.
#include "qorculib3/qorcu_comp128.hpp"
