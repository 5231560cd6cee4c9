// SplitMix32 and SplitMix64 counters: everything is inline in the header.
#include "qorculib3/qorcusplitmix.hpp"
