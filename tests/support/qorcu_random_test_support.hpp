// Helpers for the random suites: generator state equality, a derived state, keeping the
// library-wide host state across a test that draws from it, and comparing a fill's values.
#pragma once

#include <qorculib3/qorcurandom1.hpp>

#include "qorcu_test_support.hpp"

#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <string>
#include <vector>

namespace qorcu_test {

/// The same generator state word for word (xs64ss_state or xs128pp_state); shows both on failure.
template <class State>
testing::AssertionResult same_state(const State& a, const State& b) {
    if (a.s[0] == b.s[0] && a.s[1] == b.s[1]) return testing::AssertionSuccess();
    std::ostringstream text;
    text << std::hex << "state {0x" << a.s[0] << ", 0x" << a.s[1] << "} is not {0x" << b.s[0] << ", 0x" << b.s[1]
         << "}";
    return testing::AssertionFailure() << text.str();
}

/// `st` after rand_state_increment(n): the state the fills derive for worker or thread n.
inline ridizur::random::xoroshiro::xs64ss_state incremented(ridizur::random::xoroshiro::xs64ss_state st, int n) {
    ridizur::random::rand_state_increment(n, &st);
    return st;
}

/// Puts global_randstate back at scope end, for a test that draws from it or sets it.
class keep_global_randstate {
public:
    keep_global_randstate() = default;
    ~keep_global_randstate() { ridizur::random::global_randstate = saved_; }
    keep_global_randstate(const keep_global_randstate&) = delete;
    keep_global_randstate& operator=(const keep_global_randstate&) = delete;

private:
    ridizur::random::xoroshiro::xs64ss_state saved_ = ridizur::random::global_randstate;
};

/// The cosine of crmath::cr_sincosf, the one the float normals multiply by.
inline float cr_cosf(float x) {
    float sine, cosine;
    ridizur::crmath::cr_sincosf(x, &sine, &cosine);
    return cosine;
}

}  // namespace qorcu_test
