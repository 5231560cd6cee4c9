// Device buffer random fills: one derived generator state per GPU thread.
#include "qorculib3/qorcurandom1_dbuff.hpp"
