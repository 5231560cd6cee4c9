// Random variates: the host's default state and its seeding (the variates are inline in the header).
#include "qorculib3/qorcurandom1.hpp"

namespace ridizur {
namespace random {

// The seeding constructor is constexpr, so this is constant-initialised: valid before any other
// module's start-up code runs.
xoroshiro::xs64ss_state global_randstate(0u);

void rand_seed(std::uint32_t seed) { global_randstate = xoroshiro::xs64ss_state(seed); }

}  // namespace random
}  // namespace ridizur
