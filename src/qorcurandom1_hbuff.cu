// Threaded host buffer random fills: one derived generator state per worker thread.
#include "qorculib3/qorcurandom1_hbuff.hpp"
