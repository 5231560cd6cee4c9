// The distributions of the Philox exponential, log-normal, uniform-range and Poisson fills: KS
// tests of the continuous ones, chi-square tests of the counts against the Poisson probabilities,
// the uniforms' upper bound and the refusals of parameters out of their domain. Their bits across
// host, device, splits and fill_element_* are tested with the other variates (test_qorcuphilox.cu).
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace rr = ridizur::random;

namespace {

constexpr long long ks_draws = 1LL << 22;
constexpr std::uint64_t seed = 20270103;

/// The KS statistic sqrt(n) D of the sample against the distribution function cdf.
template <class T>
double ks_statistic(std::vector<T> sample, const std::function<double(double)>& cdf) {
    std::sort(sample.begin(), sample.end());
    const double n = double(sample.size());
    double d = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const double f = cdf(double(sample[i]));
        d = std::max({d, f - double(i) / n, double(i + 1) / n - f});
    }
    return std::sqrt(n) * d;
}

// sqrt(n) D stays below 1.95 with probability 0.999 for a continuous distribution.
constexpr double ks_bound = 1.95;

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

struct ks_case {
    const char* what;
    std::function<int(std::vector<double>&)> draw;  // n draws, as doubles
    std::function<double(double)> cdf;
    double low, high;  // the support
};

template <class T, class Fill>
std::function<int(std::vector<double>&)> drawn(Fill fill) {
    return [fill](std::vector<double>& out) {
        std::vector<T> v(std::size_t(ks_draws), T(-1));
        const int r = fill(v.data(), ks_draws);
        out.assign(v.begin(), v.end());
        return r;
    };
}

}  // namespace

TEST(PhiloxVariates, ContinuousFillsPassAKolmogorovSmirnovTest) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto exponential_cdf = [](double scale) { return [scale](double x) { return -std::expm1(-x / scale); }; };
    const auto lognormal_cdf = [](double mean, double sigma) {
        return [=](double x) { return x <= 0 ? 0.0 : normal_cdf((std::log(x) - mean) / sigma); };
    };
    const auto uniform_cdf = [](double low, double high) { return [=](double x) { return (x - low) / (high - low); }; };
    const ks_case cases[] = {
        {"exponentialf",
         drawn<float>([](float* b, long long n) { return rr::hbuff_philox_exponentialf(b, n, 2.0f, seed, 0); }),
         exponential_cdf(2.0), 0, inf},
        {"exponential",
         drawn<double>([](double* b, long long n) { return rr::hbuff_philox_exponential(b, n, 0.25, seed, 7); }),
         exponential_cdf(0.25), 0, inf},
        {"lognormalf",
         drawn<float>([](float* b, long long n) { return rr::hbuff_philox_lognormalf(b, n, 1.5f, 0.5f, seed, 1); }),
         lognormal_cdf(1.5, 0.5), 0, inf},
        {"lognormal",
         drawn<double>([](double* b, long long n) { return rr::hbuff_philox_lognormal(b, n, -2.0, 3.0, seed, 3); }),
         lognormal_cdf(-2.0, 3.0), 0, inf},
        {"uniformf",
         drawn<float>([](float* b, long long n) { return rr::hbuff_philox_uniformf(b, n, -7.0f, 3.0f, seed, 5); }),
         uniform_cdf(-7.0, 3.0), -7.0, 3.0},
        {"uniform",
         drawn<double>([](double* b, long long n) { return rr::hbuff_philox_uniform(b, n, 1e6, 1e6 + 3, seed, 2); }),
         uniform_cdf(1e6, 1e6 + 3), 1e6, 1e6 + 3},
    };
    for (const ks_case& c : cases) {
        std::vector<double> sample;
        ASSERT_EQ(c.draw(sample), 1) << c.what;
        const auto [lowest, highest] = std::minmax_element(sample.begin(), sample.end());
        EXPECT_GE(*lowest, c.low) << c.what;
        EXPECT_LT(*highest, c.high) << c.what;
        EXPECT_LT(ks_statistic(sample, c.cdf), ks_bound) << c.what;
    }
}

// Where low + (high - low) v rounds to high, the draw is the value below high instead.
TEST(PhiloxVariates, UniformsNeverReachHigh) {
    const float lowf = 1.0f, highf = std::nextafter(1.0f, 2.0f);
    std::vector<float> f(4096);
    ASSERT_EQ(rr::hbuff_philox_uniformf(f.data(), 4096, lowf, highf, seed, 0), 1);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [&](float x) { return x == lowf; }));
    const double low = -1.0, high = std::nextafter(-1.0, 0.0);
    std::vector<double> d(4096);
    ASSERT_EQ(rr::hbuff_philox_uniform(d.data(), 4096, low, high, seed, 0), 1);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [&](double x) { return x == low; }));
    // At high = 0 the value below is the negative least subnormal, not -0.
    EXPECT_EQ(rr::philox::uniform_in(0.75f, -1e-45f, 0.0f), -1e-45f);
    EXPECT_EQ(rr::philox::uniform_in(1.0 - 0x1p-53, -1.0, 0.0), -0x1p-53);
    EXPECT_EQ(rr::philox::uniform_in(0.0f, -3.0f, 5.0f), -3.0f);
}

namespace {

/// The chi-square statistic of the counts against the Poisson probabilities of mean lam, over
/// bins of at least 20 expected draws (the tails pooled), and its degrees of freedom.
struct chi_square {
    double statistic;
    int freedom;
};
chi_square poisson_chi_square(const std::vector<std::uint32_t>& draws, double lam) {
    std::map<std::uint32_t, double> seen;
    for (const std::uint32_t k : draws) seen[k] += 1;
    const double n = double(draws.size());
    const auto probability = [lam](double k) {
        return double(
            std::exp((long double)k * std::log((long double)lam) - (long double)lam - std::lgamma((long double)k + 1)));
    };
    // Bins [first, k): from the mode outwards until 20 expected draws remain in each tail.
    const double mode = std::floor(lam);
    double low = mode, high = mode;
    while (low > 0 && n * probability(low - 1) >= 20) low -= 1;
    while (n * probability(high + 1) >= 20) high += 1;
    double statistic = 0, expected_inside = 0, observed_inside = 0;
    int bins = 0;
    for (double k = low; k <= high; k += 1) {
        const double e = n * probability(k), o = seen.count(std::uint32_t(k)) ? seen[std::uint32_t(k)] : 0.0;
        statistic += (o - e) * (o - e) / e;
        expected_inside += e;
        observed_inside += o;
        ++bins;
    }
    double below = 0;  // the observed draws below low, and their expectation
    for (const auto& [k, o] : seen)
        if (double(k) < low) below += o;
    double expected_below = 0;
    for (double k = 0; k < low; k += 1) expected_below += n * probability(k);
    const double above = n - observed_inside - below, expected_above = n - expected_inside - expected_below;
    for (const auto& [o, e] : {std::pair<double, double>{below, expected_below}, {above, expected_above}}) {
        if (e < 1) continue;
        statistic += (o - e) * (o - e) / e;
        ++bins;
    }
    return {statistic, bins - 1};
}

}  // namespace

TEST(PhiloxVariates, PoissonCountsFollowTheProbabilities) {
    const long long n = 1LL << 24;
    std::vector<std::uint32_t> draws(static_cast<std::size_t>(n));
    for (const double lam : {0.5, 4.0, 30.0, 1000.0, 1e6}) {
        ASSERT_EQ(rr::hbuff_philox_poisson(draws.data(), n, lam, seed, 11), 1);
        const chi_square c = poisson_chi_square(draws, lam);
        // Above freedom + 5 sqrt(2 freedom) with probability below 10^-5.
        EXPECT_LT(c.statistic, c.freedom + 5 * std::sqrt(2.0 * c.freedom))
            << "lam " << lam << ": chi-square " << c.statistic << " on " << c.freedom << " degrees of freedom";
    }
}

// At the largest mean the counts' mean and variance are lam's within their sampling error.
TEST(PhiloxVariates, PoissonAtTheLargestMeanHasItsMeanAndVariance) {
    const long long n = 1LL << 20;
    const double lam = 0x1p30;
    std::vector<std::uint32_t> draws(static_cast<std::size_t>(n));
    ASSERT_EQ(rr::hbuff_philox_poisson(draws.data(), n, lam, seed, 0), 1);
    double sum = 0, squares = 0;
    for (const std::uint32_t k : draws) {
        const double d = double(k) - lam;
        sum += d;
        squares += d * d;
    }
    const double mean = sum / double(n), variance = squares / double(n) - mean * mean;
    EXPECT_LT(std::abs(mean), 5 * std::sqrt(lam / double(n)));
    EXPECT_LT(std::abs(variance / lam - 1), 5 * std::sqrt(2.0 / double(n)));
}

TEST(PhiloxVariates, ZeroScaleAndMeanGiveZeros) {
    std::vector<float> f(100, 1.0f);
    ASSERT_EQ(rr::hbuff_philox_exponentialf(f.data(), 100, 0.0f, seed, 0), 1);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float x) { return x == 0.0f && !std::signbit(x); }));
    std::vector<std::uint32_t> k(100, 1);
    ASSERT_EQ(rr::hbuff_philox_poisson(k.data(), 100, 0.0, seed, 0), 1);
    EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](std::uint32_t x) { return x == 0; }));
}

TEST(PhiloxVariates, ParametersOutOfTheirDomainArePrintedAndRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<float> f(8, 7.0f);
    std::vector<double> d(8, 7.0);
    std::vector<std::uint32_t> k(8, 7);
    const struct {
        std::function<int()> call;
        std::string line;
    } cases[] = {
        {[&] { return rr::hbuff_philox_exponentialf(f.data(), 8, -1.0f, 1); },
         "hbuff_philox_exponentialf: scale must be finite and not below 0 (scale -1)"},
        {[&] { return rr::hbuff_philox_exponential(d.data(), 8, inf, 1); },
         "hbuff_philox_exponential: scale must be finite and not below 0 (scale inf)"},
        {[&] { return rr::hbuff_philox_lognormalf(f.data(), 8, 0.0f, -0.5f, 1); },
         "hbuff_philox_lognormalf: mean must be finite and sigma finite and not below 0 (mean 0, sigma -0.5)"},
        {[&] { return rr::hbuff_philox_lognormal(d.data(), 8, nan, 1.0, 1); },
         "hbuff_philox_lognormal: mean must be finite and sigma finite and not below 0 (mean nan, sigma 1)"},
        {[&] { return rr::hbuff_philox_uniformf(f.data(), 8, 2.0f, 2.0f, 1); },
         "hbuff_philox_uniformf: low and high must be finite, high above low and high - low finite (low 2, high 2)"},
        {[&] { return rr::hbuff_philox_uniform(d.data(), 8, -1e308, 1e308, 1); },
         "hbuff_philox_uniform: low and high must be finite, high above low and high - low finite (low -1e+308, "
         "high 1e+308)"},
        {[&] { return rr::hbuff_philox_poisson(k.data(), 8, -0.5, 1); },
         "hbuff_philox_poisson: lam must be in [0, 2^30] (lam -0.5)"},
        {[&] { return rr::hbuff_philox_poisson(k.data(), 8, 0x1p30 + 1, 1); },
         "hbuff_philox_poisson: lam must be in [0, 2^30] (lam 1.07374e+09)"},
        {[&] { return rr::hbuff_philox_poisson(k.data(), 8, nan, 1, 0, 2); },
         "hbuff_philox_poisson: lam must be in [0, 2^30] (lam nan)"},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(qorcu_test::capture_stdout([&] { result = c.call(); }), c.line + "\n");
        EXPECT_EQ(result, -1) << c.line;
    }
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float x) { return x == 7.0f; }));
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](double x) { return x == 7.0; }));
    EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](std::uint32_t x) { return x == 7; }));
}

// The device fills refuse in the same words before any runtime call (so also without a GPU).
TEST(PhiloxVariates, DeviceFillsRefuseTheSameParameters) {
    EXPECT_EQ(qorcu_test::capture_stdout([] { EXPECT_EQ(rr::dbuff_philox_poisson(nullptr, 8, -1.0, 1), -1); }),
              "dbuff_philox_poisson: lam must be in [0, 2^30] (lam -1)\n");
    EXPECT_EQ(
        qorcu_test::capture_stdout([] { EXPECT_EQ(rr::dbuff_philox_uniform(nullptr, 8, 1.0, 0.0, 1, 0, 2, 32), -1); }),
        "dbuff_philox_uniform: low and high must be finite, high above low and high - low finite (low 1, high 0)\n");
}

#if defined(QORCU_HAVE_CURAND_ORACLE)
#include "oracle/curand_oracle.hpp"

namespace {

/// The distance of a from b in units of b's last place.
template <class T>
double ulps_apart(T a, T b) {
    return std::abs(double(a) - double(b)) / double(std::nextafter(b, std::numeric_limits<T>::infinity()) - b);
}

/// Prints and checks the share of equal bits and the largest distance of the library's log-normals
/// from the toolkit's (the same normals but where its math library is not correctly rounded).
template <class T, class Ours, class Theirs>
void compare_lognormals(const char* what, Ours ours, Theirs theirs, double most_differing) {
    const std::size_t n = std::size_t(1) << 22;
    std::vector<T> a(n), b(n);
    ASSERT_EQ(ours(a.data(), static_cast<long long>(n)), 1);
    ASSERT_TRUE(theirs(b.data(), n));
    std::size_t equal = 0;
    double farthest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        equal += qorcu_test::same_bytes(a[i], b[i]);
        farthest = std::max(farthest, ulps_apart(a[i], b[i]));
    }
    const double differing = 1.0 - double(equal) / double(n);
    std::printf("%s: %zu of %zu equal to the toolkit's (%.3f%% differ), at most %.0f ulps apart\n", what, equal, n,
                100 * differing, farthest);
    EXPECT_LT(differing, most_differing) << what;
}

}  // namespace

TEST(PhiloxVariatesOracle, LogNormalsAgreeWithTheToolkitsButWhereItsMathDiffers) {
    compare_lognormals<float>(
        "lognormalf (mean 0.5, sigma 2)",
        [](float* b, long long n) { return rr::hbuff_philox_lognormalf(b, n, 0.5f, 2.0f, seed, 0); },
        [](float* b, std::size_t n) { return qorcu_oracle::philox_lognormal(b, n, seed, 0, 0.5f, 2.0f); }, 0.2);
    compare_lognormals<double>(
        "lognormal (mean 0.5, sigma 2)",
        [](double* b, long long n) { return rr::hbuff_philox_lognormal(b, n, 0.5, 2.0, seed, 0); },
        [](double* b, std::size_t n) { return qorcu_oracle::philox_lognormal_double(b, n, seed, 0, 0.5, 2.0); }, 1.0);
}

// Different counts from different methods: the two samples' histograms against each other (a
// chi-square of homogeneity over the cells with at least 20 draws on both sides pooled at the ends).
TEST(PhiloxVariatesOracle, PoissonCountsAreDistributedAsTheToolkits) {
    const std::size_t n = std::size_t(1) << 22;
    std::vector<std::uint32_t> ours(n);
    std::vector<unsigned> theirs(n);
    // The toolkit's host generator refuses means from about 10^6 on (measured: 1e5 works, 1e6 fails).
    for (const double lam : {0.5, 4.0, 30.0, 1000.0, 1e5}) {
        ASSERT_EQ(rr::hbuff_philox_poisson(ours.data(), static_cast<long long>(n), lam, seed, 0), 1);
        ASSERT_TRUE(qorcu_oracle::philox_poisson(theirs.data(), n, seed, 0, lam));
        std::map<std::uint32_t, std::pair<double, double>> cells;
        for (std::size_t i = 0; i < n; ++i) {
            cells[ours[i]].first += 1;
            cells[theirs[i]].second += 1;
        }
        double statistic = 0, a = 0, b = 0, mean_ours = 0, mean_theirs = 0;
        int freedom = -1;
        for (const auto& [k, c] : cells) {
            mean_ours += double(k) * c.first / double(n);
            mean_theirs += double(k) * c.second / double(n);
            a += c.first;
            b += c.second;
            if (a < 20 || b < 20) continue;  // pooled into the next cell
            statistic += (a - b) * (a - b) / (a + b);
            ++freedom;
            a = b = 0;
        }
        std::printf(
            "poisson lam %g: chi-square of the two histograms %.1f on %d degrees of freedom; means %.6g and "
            "%.6g\n",
            lam, statistic, freedom, mean_ours, mean_theirs);
        EXPECT_LT(statistic, freedom + 5 * std::sqrt(2.0 * freedom)) << "lam " << lam;
    }
}
#endif
