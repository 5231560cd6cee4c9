// The normals as a GPU computes them against the host's, bit for bit: the device pass's arithmetic
// runs on the host (device_pass_normals.cpp) with the toolkit's device library built from its
// bitcode where a kernel would call it. The variates call no device-library math, so both sides
// give the same bits; a variate that did would differ on a part of its values, or call a function
// that has no exact host build, and fail here.
#include <qorculib3/qorculib3.hpp>

#include "device_pass_normals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace dp = qorcu_device_pass;
namespace rr = ridizur::random;

std::uint64_t splitmix64(std::uint64_t* s) {
    std::uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// Word pairs: the edges of both words (the least and greatest u, the first and last angle), then
/// splitmix64 outputs.
std::vector<std::uint64_t> word_pairs(int n) {
    std::vector<std::uint64_t> pairs = {0, ~0ull, 0xFFFFFFFFull, 0xFFFFFFFF00000000ull};
    std::uint64_t s = 0x5EED;
    while (int(pairs.size()) < n) pairs.push_back(splitmix64(&s));
    return pairs;
}

template <class T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Expects the device pass's values to equal the host's to the bit and to have called no
/// device-library function without an exact host build; prints the fraction that differs.
template <class T>
void expect_same_normals(const std::vector<T>& device, const std::vector<T>& host, const std::string& what) {
    ASSERT_EQ(device.size(), host.size());
    long long differ = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (same_bits(device[i], host[i])) continue;
        if (++differ <= 3)
            ADD_FAILURE() << what << ": value " << i << " is " << device[i] << " as a GPU computes it, " << host[i]
                          << " on the host";
    }
    std::printf("%s: %lld of %zu normals differ between the device pass and the host (%.2f%%)\n", what.c_str(), differ,
                device.size(), 100.0 * double(differ) / double(device.size()));
    EXPECT_EQ(differ, 0) << what;
    const char* unmodelled = dp::take_unmodelled_call();
    EXPECT_EQ(unmodelled, nullptr) << what << ": the device pass calls the device library's " << unmodelled
                                   << ", whose bits the host cannot reproduce";
}

TEST(DeviceMath, TheBuiltLogfIsTheDeviceLibrarysNotTheHosts) {
    // Every 97th float of (0, 1]: the device library's logf differs from glibc's on about 3% of
    // them, each time by one unit in the last place, both being within an ulp of the true value.
    int differ = 0, total = 0;
    for (std::uint32_t u = 0x00800000u; u <= 0x3F800000u; u += 97, ++total) {
        float x;
        std::memcpy(&x, &u, sizeof x);
        const float device = dp::device_logf(x), host = ::logf(x);
        if (same_bits(device, host)) continue;
        ++differ;
        ASSERT_LE(std::fabs(device - host), std::fabs(std::nextafter(host, 0.0f) - host)) << x;
    }
    EXPECT_GT(differ, total / 100) << "the built logf looks like the host's own";
}

TEST(DevicePassNormals, PhiloxFloatPairsAreTheHosts) {
    const std::vector<std::uint64_t> pairs = word_pairs(1 << 22);
    std::vector<float> device, host;
    for (const std::uint64_t w : pairs) {
        const auto a = std::uint32_t(w), b = std::uint32_t(w >> 32);
        float d[2];
        dp::randnf_pair_of(a, b, d);
        const auto h = rr::philox::randnf_pair_of(a, b);
        device.insert(device.end(), {d[0], d[1]});
        host.insert(host.end(), {h.first, h.second});
    }
    expect_same_normals(device, host, "Philox randnf_pair_of");
}

TEST(DevicePassNormals, PhiloxDoublePairsAreTheHosts) {
    const std::vector<std::uint64_t> words = word_pairs(1 << 21);
    std::vector<double> device, host;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        const auto x0 = std::uint32_t(words[i]), y0 = std::uint32_t(words[i] >> 32);
        const auto x1 = std::uint32_t(words[i + 1]), y1 = std::uint32_t(words[i + 1] >> 32);
        double d[2];
        dp::randn_pair_of(x0, y0, x1, y1, d);
        const auto h = rr::philox::randn_pair_of(x0, y0, x1, y1);
        device.insert(device.end(), {d[0], d[1]});
        host.insert(host.end(), {h.first, h.second});
    }
    expect_same_normals(device, host, "Philox randn_pair_of");
}

/// The device pass's and the host's normals of several xoroshiro states, the zero state among them
/// (its first output is 0, which counts as 1): device(s0, s1, out, n) against host(state).
template <class T, class Device, class Host>
void expect_same_xoroshiro_normals(Device device, Host host, const std::string& what) {
    constexpr int per_state = 1 << 16;
    std::vector<T> on_device, on_host;
    std::uint64_t s = 0xC0FFEE;
    for (int k = 0; k < 32; ++k) {
        const std::uint64_t w = k == 0 ? 0 : splitmix64(&s);
        const auto s0 = std::uint32_t(w), s1 = std::uint32_t(w >> 32);
        std::vector<T> values(per_state);
        device(s0, s1, values.data(), per_state);
        on_device.insert(on_device.end(), values.begin(), values.end());
        rr::xoroshiro::xs64ss_state st(s0, s1);
        for (int i = 0; i < per_state; ++i) on_host.push_back(host(&st));
    }
    expect_same_normals(on_device, on_host, what);
}

TEST(DevicePassNormals, XoroshiroFloatNormalsAreTheHosts) {
    expect_same_xoroshiro_normals<float>(dp::xoroshiro_randnf, rr::randnf, "xoroshiro randnf");
}

TEST(DevicePassNormals, XoroshiroDoubleNormalsAreTheHosts) {
    expect_same_xoroshiro_normals<double>(dp::xoroshiro_randn, rr::randn, "xoroshiro randn");
}

TEST(DevicePassNormals, LcgNormalsAreTheHosts) {
    constexpr int per_seed = 1 << 16;
    std::vector<float> device, host;
    for (const int seed : {1, 15, 123456789, 2147483646}) {
        std::vector<float> d(per_seed);
        dp::lcg_randnf(seed, d.data(), per_seed);
        device.insert(device.end(), d.begin(), d.end());
        int h = seed;
        for (int i = 0; i < per_seed; ++i) host.push_back(rr::lcg::dpr32_randnf(&h));
    }
    expect_same_normals(device, host, "LCG dpr32_randnf");
}

}  // namespace
