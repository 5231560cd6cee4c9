// SplitMix64 generator, used to seed the xoroshiro generators.
#include "qorculib3/qorcusplitmix.hpp"
