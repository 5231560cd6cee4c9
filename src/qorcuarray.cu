// Dual-use array cuarray<T>: host storage with a device copy that kernels read by address; the ndarray file writer.
#include "qorculib3/qorcuarray.hpp"
