// Coordinate hash: everything is inline in the header.
#include "qorculib3/qorcufhash.hpp"
