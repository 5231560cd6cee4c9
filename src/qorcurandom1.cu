// Random variates (raw, integer, uniform, normal) from xoroshiro64** states, and global_randstate.
#include "qorculib3/qorcurandom1.hpp"
