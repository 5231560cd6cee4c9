// The coalescing of the library's kernels' global accesses, counted by the host backend: each
// warp-wide store of the Philox fills and of dbuff_setall, and each load of the tree reductions,
// touches at most 1.25 times the fewest 32-byte sectors that hold its bytes. First the counting
// itself, on access patterns of known figures.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include "qorcu_coalescing.hpp"
#include "qorcu_test_support.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using namespace ridizur::random;
using qorcu_test::counted_sites;
using qorcu_test::figure_of;

namespace {

const std::string this_file = "tests/test_coalescing.cpp";

// Thread t loads element first + t * stride, once.
void strided_kf(const float* buf, int first, int stride, float* sink) {
    const int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    const float v = ridizur::qorcu_ld(buf + first + std::ptrdiff_t(t) * stride);
    if (v == -1.0f) *sink = v;  // never: keeps the load
}

// Thread t loads the 16 bytes of its group of four floats, twice (two instructions of the site).
void vector_kf(const float* buf) {
    const int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    float v[4];
    for (int k = 0; k < 2; ++k) ridizur::qorcu_ld16(buf + 4 * std::ptrdiff_t(t), v);
}

class Coalescing : public qorcu_test::no_leak_test {
protected:
    void TearDown() override {
        hostgpu::count_accesses(false);
        no_leak_test::TearDown();
    }
};

}  // namespace

TEST_F(Coalescing, TheCountFindsTheSectorsOfEachWarpsInstruction) {
    const qorcu_test::device_buffer<float> buf(std::vector<float>(4096, 0.0f));
    float sink = 0;
    const struct {
        int first, stride;
        double ratio;
    } rows[] = {
        {0, 1, 1.0},                              // 128 contiguous aligned bytes: 4 sectors
        {1, 1, 1.25},                             // the same, one element off: 5
        {0, 2, 2.0},  {0, 8, 8.0}, {0, 32, 8.0},  // at most one sector a thread
    };
    for (const auto& row : rows) {
        const auto sites = counted_sites([&] {
            ASSERT_EQ(hostgpu::launch(strided_kf, dim3(2), dim3(64), static_cast<const float*>(buf.get()), row.first,
                                      row.stride, &sink),
                      cudaSuccess);
        });
        const qorcu_test::sector_figure f = figure_of(sites, this_file, false);
        EXPECT_EQ(f.instructions, 4u) << "two warps in each of two blocks";
        EXPECT_DOUBLE_EQ(f.ratio(), row.ratio) << "stride " << row.stride << ", first " << row.first;
    }
    const auto sites = counted_sites([&] {
        ASSERT_EQ(hostgpu::launch(vector_kf, dim3(1), dim3(64), static_cast<const float*>(buf.get())), cudaSuccess);
    });
    const qorcu_test::sector_figure f = figure_of(sites, this_file, false);
    EXPECT_EQ(f.instructions, 4u) << "each execution of the site is an instruction of its own";
    EXPECT_EQ(f.sectors, 4u * 16u);
    EXPECT_DOUBLE_EQ(f.ratio(), 1.0);
    EXPECT_EQ(figure_of(sites, this_file, true).instructions, 0u) << "no stores";
}

// A thread's group of 4-byte values is one 16-byte store, and a warp's stores are contiguous; a
// group of doubles is 32 bytes, which the warp's threads exchange so that each store instruction
// writes 512 contiguous bytes (without the exchange: twice the fewest sectors). The double rows
// hold a last warp with fewer groups than lanes (n - 2 elements from offset 2: 16383 whole
// groups) and blocks of whole warps in an explicit geometry.
TEST_F(Coalescing, ThePhiloxFillsStoreWithinAQuarterOfTheFewestSectors) {
    const long long n = 1 << 16;
    const qorcu_test::device_buffer<double> buf(std::vector<double>(std::size_t(n), 0.0));
    void* const b = buf.get();
    double* const d = buf.get();
    const struct {
        const char* name;
        std::function<int()> fill;
    } rows[] = {
        {"u32", [=] { return dbuff_philox_u32(static_cast<std::uint32_t*>(b), n, 1, 0); }},
        {"randf", [=] { return dbuff_philox_randf(static_cast<float*>(b), n, 1, 0); }},
        {"randf 3 x 64", [=] { return dbuff_philox_randf(static_cast<float*>(b), n, 1, 0, 3, 64); }},
        {"randnf", [=] { return dbuff_philox_randnf(static_cast<float*>(b), n, 1, 0); }},
        {"randint", [=] { return dbuff_philox_randint(static_cast<int*>(b), n, -5, 9, 1, 0); }},
        {"rand", [=] { return dbuff_philox_rand(d, n, 1, 0); }},
        {"rand 3 x 64", [=] { return dbuff_philox_rand(d, n, 1, 0, 3, 64); }},
        {"rand from 2", [=] { return dbuff_philox_rand(d, n - 2, 1, 2); }},
        {"randn", [=] { return dbuff_philox_randn(d, n, 1, 0); }},
        {"exponential", [=] { return dbuff_philox_exponential(d, n, 2.0, 1, 0); }},
        {"lognormal", [=] { return dbuff_philox_lognormal(d, n, 0.5, 1.5, 1, 0); }},
        {"uniform", [=] { return dbuff_philox_uniform(d, n, -1.0, 3.0, 1, 0); }},
    };
    for (const auto& row : rows) {
        int result = 0;
        const auto sites = counted_sites([&] { result = row.fill(); });
        ASSERT_EQ(result, qorcu_success) << row.name;
        const qorcu_test::sector_figure f = figure_of(sites, "src/qorcuphilox.cu", true);
        EXPECT_GT(f.instructions, 0u) << row.name;
        EXPECT_LE(f.ratio(), 1.25) << row.name << ": " << f.sectors << " sectors, at least " << f.minimum;
    }
}

TEST_F(Coalescing, SetAllStoresWithinAQuarterOfTheFewestSectors) {
    const int n = 100000;
    const qorcu_test::device_buffer<double> buf(std::vector<double>(std::size_t(n), 0.0));
    const struct {
        const char* name;
        std::function<void()> set;
    } rows[] = {
        {"float", [&] { dbuff_setall(reinterpret_cast<float*>(buf.get()), n, 2.5f, 40, 256); }},
        {"double", [&] { dbuff_setall(buf.get(), n, 2.5, 40, 256); }},
        {"int", [&] { dbuff_setall(reinterpret_cast<int*>(buf.get()), n, 7, 13, 96); }},
    };
    for (const auto& row : rows) {
        const qorcu_test::sector_figure f = figure_of(counted_sites(row.set), "src/qorcuarray_dops.cu", true);
        EXPECT_GT(f.instructions, 0u) << row.name;
        EXPECT_LE(f.ratio(), 1.25) << row.name << ": " << f.sectors << " sectors, at least " << f.minimum;
    }
}

// The tree reductions' loads, the pass over the elements and the levels above it: for each element
// type, at every phase of the buffer against 16 bytes, with one row of leaves a column and with
// columns of several rows (2^21 + 2^20 elements: 65536 columns of one or two leaves, some partial).
TEST_F(Coalescing, TheTreeReductionsLoadWithinAQuarterOfTheFewestSectors) {
    const long long sizes[] = {100003, (1 << 21) + (1 << 20) + 77};
    const auto check = [&](auto zero, const char* type) {
        using T = decltype(zero);
        for (const long long n : sizes) {
            const qorcu_test::device_buffer<T> block(std::vector<T>(std::size_t(n) + 16 / sizeof(T), T(1)));
            const qorcu_test::device_buffer<T> out(std::vector<T>(2, T(0)));
            for (int shift = 0; shift < int(16 / sizeof(T)); ++shift) {
                const T* const buf = block.get() + shift;
                const std::string at = std::string(type) + ", " + std::to_string(n) + " elements " +
                                       std::to_string(shift * sizeof(T)) + " bytes past 16";
                const struct {
                    const char* name;
                    std::function<int()> reduce;
                } rows[] = {
                    {"sum", [&] { return dbuff_tree_sum(buf, n, out.get(), cudaStream_t(0)); }},
                    {"minmax", [&] { return dbuff_tree_minmax(buf, n, out.get(), out.get() + 1, cudaStream_t(0)); }},
                    {"sum 3 x 40", [&] { return dbuff_tree_sum(buf, n, out.get(), cudaStream_t(0), 3, 40); }},
                };
                for (const auto& row : rows) {
                    int result = 0;
                    const auto sites = counted_sites([&] { result = row.reduce(); });
                    ASSERT_EQ(result, qorcu_success) << row.name << ", " << at;
                    const qorcu_test::sector_figure f = figure_of(sites, "src/qorcuarray_tree.cu", false);
                    EXPECT_GT(f.instructions, 0u) << row.name << ", " << at;
                    EXPECT_LE(f.ratio(), 1.25)
                        << row.name << ", " << at << ": " << f.sectors << " sectors, at least " << f.minimum;
                }
            }
        }
    };
    check(0.0f, "float");
    check(0.0, "double");
    check(0, "int");
}
