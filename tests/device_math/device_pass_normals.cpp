// The library's normals as its device branches compute them, on the host (see
// device_pass_host.hpp). Built into a library of its own with hidden symbols: its inline functions
// are the device pass's, and must not meet the host pass's of the same names.
#include "device_pass_host.hpp"

#include <qorculib3/qorcuphilox.hpp>
#include <qorculib3/qorcurandlcg.hpp>
#include <qorculib3/qorcurandom1.hpp>

#include "device_pass_normals.hpp"

#include <atomic>

namespace qorcu_device_pass {

namespace {
std::atomic<const char*> first_unmodelled{nullptr};
}

void unmodelled(const char* name) {
    const char* none = nullptr;
    first_unmodelled.compare_exchange_strong(none, name);
}

const char* take_unmodelled_call() { return first_unmodelled.exchange(nullptr); }

float device_logf(float x) { return __nv_logf(x); }

void randnf_pair_of(std::uint32_t a, std::uint32_t b, float out[2]) {
    const auto p = ridizur::random::philox::randnf_pair_of(a, b);
    out[0] = p.first;
    out[1] = p.second;
}

void randn_pair_of(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, double out[2]) {
    const auto p = ridizur::random::philox::randn_pair_of(x0, y0, x1, y1);
    out[0] = p.first;
    out[1] = p.second;
}

void xoroshiro_randnf(std::uint32_t s0, std::uint32_t s1, float* out, int n) {
    ridizur::random::xoroshiro::xs64ss_state st(s0, s1);
    for (int i = 0; i < n; ++i) out[i] = ridizur::random::randnf(&st);
}

void xoroshiro_randn(std::uint32_t s0, std::uint32_t s1, double* out, int n) {
    ridizur::random::xoroshiro::xs64ss_state st(s0, s1);
    for (int i = 0; i < n; ++i) out[i] = ridizur::random::randn(&st);
}

void lcg_randnf(int seed, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = ridizur::random::lcg::dpr32_randnf(&seed);
}

}  // namespace qorcu_device_pass
