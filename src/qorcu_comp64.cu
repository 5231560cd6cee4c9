// Single-precision complex numbers cucomp64.
#include "qorculib3/qorcu_comp64.hpp"
