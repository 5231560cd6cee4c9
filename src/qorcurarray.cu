// Mirrored ragged array curarray<T>: sub-arrays kept on the host and mirrored on one GPU.
#include "qorculib3/qorcurarray.hpp"
