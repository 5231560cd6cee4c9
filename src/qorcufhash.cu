// Stateless hash of float coordinates to repeatable pseudo-random values in [0, 1).
#include "qorculib3/qorcufhash.hpp"
