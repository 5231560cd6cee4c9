// Linear congruential generators with their device buffer fills.
#include "qorculib3/qorcurandlcg.hpp"
