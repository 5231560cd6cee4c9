// Random variates: the host's default state, its seeding and the fills' per-thread state derivation.
#include "qorculib3/qorcurandom1.hpp"

namespace ridizur {
namespace random {

// The seeding constructor is constexpr, so this is constant-initialised: valid before any other
// module's start-up code runs.
xoroshiro::xs64ss_state global_randstate(0u);

void rand_seed(std::uint32_t seed) { global_randstate = xoroshiro::xs64ss_state(seed); }

namespace detail {
std::vector<xoroshiro::xs64ss_state> derive_states(xoroshiro::xs64ss_state* st, int count) {
    std::vector<xoroshiro::xs64ss_state> states(count > 0 ? static_cast<std::size_t>(count) : 0, *st);
    for (int j = 0; j < count; ++j) rand_state_increment(j, &states[j]);
    rand_state_increment(count, st);
    return states;
}
}  // namespace detail

}  // namespace random
}  // namespace ridizur
