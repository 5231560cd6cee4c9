// The processor-time clock behind time_msec.
#include "qorculib3/qorcu_util.hpp"

#include <ctime>

namespace ridizur {
namespace util {

double time_msec() {
    // Ticks to seconds with the fixed rate of 1000000 per second, then to milliseconds: two
    // roundings, in this order.
    return static_cast<double>(std::clock()) / 1000000.0 * 1000.0;
}

}  // namespace util
}  // namespace ridizur
