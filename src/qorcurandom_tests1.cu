// The random self-check routines: sample values, moments, and timed fills written to ndarray files
// under test_scripts for outside scripts to inspect.
#include "qorculib3/qorcurandom_tests1.hpp"

#include "qorculib3/qorcu_util.hpp"
#include "qorculib3/qorcuarray.hpp"
#include "qorculib3/qorcuarray_dops.hpp"
#include "qorculib3/qorcurandom1.hpp"
#include "qorculib3/qorcurandom1_dbuff.hpp"
#include "qorculib3/qorcurandom1_hbuff.hpp"
#include "detail/qorcu_driver.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace ridizur {

namespace {

// The shape of a side x side record.
void make_square_shape(cuarray<int>& shape, int side) {
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
}

// A device buffer of n elements, or none once `words` (the fill's) have reported the
// allocation's error: without it the fill has nothing to write, and a record of zeros would pass
// for its output.
template <class T>
detail::device_block<T> device_buffer_or_report(std::size_t n, const detail::reporter& words) {
    detail::device_block<T> device(n);
    if (!device.held()) words.pending();
    return device;
}

// The n elements of the device buffer copied to host; false once `words` have reported the
// failed copy (the host then holds no fill to write).
template <class T>
bool copied_back(T* host, const T* device, std::size_t n, const detail::reporter& words) {
    if (detail::copy_to_host(host, device, n)) return true;
    words.pending();
    return false;
}

// Closes an opened file; false when it was not opened or its last writes failed (a full disk).
bool closed(FILE* fp) { return fp != nullptr && std::fclose(fp) == 0; }

}  // namespace

namespace random {

namespace {

constexpr int stat_draws = 100000;

// Statistics of stat_draws draws in T after seeding with 2, printed with `digits` significant
// digits. The first draw opens min and max, the second only starts the chain of differences;
// mean and stdev are over the loop's draws, with divisor N.
template <class T, class Draw>
void print_draw_statistics(const char* name, int digits, Draw draw) {
    rand_seed(2);
    std::printf("from seed %u...\n", 2u);
    const T first = draw();
    const T second = draw();
    T lo = first, hi = first;
    T mindelta = std::fabs(second - first), maxdelta = mindelta;
    T sum = 0, sumsq = 0;
    T prev = second;
    for (int i = 0; i < stat_draws; ++i) {
        const T v = draw();
        const T d = std::fabs(v - prev);
        hi = v > hi ? v : hi;
        lo = v < lo ? v : lo;
        sumsq = v * v + sumsq;
        sum = sum + v;
        maxdelta = d > maxdelta ? d : maxdelta;
        mindelta = d < mindelta ? d : mindelta;
        prev = v;
    }
    const T n = T(stat_draws);
    const T mean = sum / n;
    const T stdev = std::sqrt((sumsq - (sum * sum) / n) / n);
    std::printf("Statistics for %s() N=%d\n", name, stat_draws);
    const char* labels[] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    const T values[] = {lo, hi, mean, stdev, mindelta, maxdelta};
    for (int k = 0; k < 6; ++k) std::printf("\t%s: %1.*g\n", labels[k], digits, double(values[k]));
}

constexpr int fill_side = 4096;
constexpr ridizur::detail::reporter device_fill_words{"dbuff_randf", ": cuda error "};  // the device fills' words
constexpr int fill_count = fill_side * fill_side;

// One timed fill of 4096 x 4096 elements written to `path` as one ndarray record. `fill` gets
// the buffer to fill, the host array itself or (on_device) a device buffer that is copied back
// after the timing, and returns the fill's result. The fill, the timing and the copy happen also
// when the file cannot be opened; without a device buffer nothing is filled, and after a failed
// fill or copy no record is written: the buffer would pass for a fill. A device fill reports its
// own failure; a host fill's -1 means a worker could not be started, which the routine reports.
template <class T, class Fill>
void timed_fill_to_file(const char* path, const char* fill_name, bool on_device, Fill fill) {
    FILE* fp = std::fopen(path, "w+b");
    cuarray<T> host;
    host.resize(fill_count);
    cuarray<int> shape;
    make_square_shape(shape, fill_side);
    // A host fill makes no runtime call at all, so that it leaves no runtime error behind.
    const ridizur::detail::device_block<T> device =
        on_device ? device_buffer_or_report<T>(fill_count, device_fill_words) : ridizur::detail::device_block<T>();
    bool written = false;
    if (!on_device || device.held()) {
        const double t0 = util::time_msec();
        const bool filled = fill(on_device ? device.get() : host.data) == qorcu_success;
        std::printf("%s execution time: %1.3f msec\n", fill_name, util::time_msec() - t0);
        if (!filled && !on_device)
            ridizur::detail::print_report("%s: out of host memory for a worker; its range is unwritten\n", fill_name);
        const bool copied =
            filled && (!on_device || copied_back(host.data, device.get(), std::size_t(fill_count), device_fill_words));
        written = copied && fwrite_ndarray(fp, &shape, &host) == qorcu_success;
    }
    written = closed(fp) && written;
    // The same text, without a newline, in all four routines.
    if (!written) ridizur::detail::print_report("qorcurand_tests2_1 error: could not write %s", path);
}

}  // namespace

void qorcurand_tests1() {
    std::puts("Random number generator basic function test:");
    rand_seed(1);
    std::puts("from seed 1...");
    for (int j = 0; j < 10; ++j) std::printf("randui32[%d] = %u\n", j, randui32(nullptr));
    rand_seed(1);
    std::puts("from seed 1...");
    for (int j = 0; j < 10; ++j) std::printf("randf[%d] = %1.3f\n", j, double(randf(nullptr)));
    rand_seed(0);
    std::puts("from seed 0...");
    // These lines are labelled randf although the values come from the double rand.
    for (int j = 0; j < 10; ++j) std::printf("randf[%d] = %1.3f\n", j, rand(nullptr));
    qorcurand_tests1_randstat1();
    qorcurand_tests1_randstat2();
}

void qorcurand_tests1_randstat1() {
    print_draw_statistics<float>("randnf", 3, [] { return randnf(nullptr); });
}

void qorcurand_tests1_randstat2() {
    print_draw_statistics<double>("randn", 6, [] { return randn(nullptr); });
}

void qorcurand_tests2() {
    qorcurand_tests2_1();
    qorcurand_tests2_2();
    qorcurand_tests2_3();
    qorcurand_tests2_4();
}

void qorcurand_tests2_1() {
    timed_fill_to_file<float>("../test_scripts/randf_array.bin", "hbuff_randf", false,
                              [](float* buf) { return hbuff_randf(buf, fill_count, nullptr); });
}

void qorcurand_tests2_2() {
    timed_fill_to_file<float>("../test_scripts/randf_array2.bin", "dbuff_randf", true,
                              [](float* buf) { return dbuff_randf(buf, fill_count, nullptr); });
}

void qorcurand_tests2_3() {
    timed_fill_to_file<int>("../test_scripts/randint_array.bin", "hbuff_randint", false,
                            [](int* buf) { return hbuff_randint(buf, fill_count, 0, 10, nullptr); });
}

void qorcurand_tests2_4() {
    timed_fill_to_file<int>("../test_scripts/randint_array2.bin", "dbuff_randint", true,
                            [](int* buf) { return dbuff_randint(buf, fill_count, 0, 10, nullptr); });
}

}  // namespace random

namespace {

constexpr int dpr32_side = 5000;
constexpr int dpr32_count = dpr32_side * dpr32_side;
constexpr detail::reporter dpr32_words{"qorcu::dbuff_rand_dpr32", " error: "};  // the LCG fills' words

// Processor-clock ticks to milliseconds at the fixed rate of 1000000 ticks per second.
double ticks_to_msec(std::clock_t ticks) { return double(ticks) / 1000000.0 * 1000.0; }

// One timed LCG fill of the device buffer, copied back and appended to fp as a record; false when
// the copy (reported in the fill's words) or the write failed.
bool timed_dpr32_record(FILE* fp, const char* fill_name, void (*fill)(float*, int, int*, int, int), float* device,
                        cuarray<float>& host, const cuarray<int>& shape, int* seed) {
    const std::clock_t c0 = std::clock();
    fill(device, dpr32_count, seed, qorcu_defnblocks, qorcu_defnthreads);
    const std::clock_t c1 = std::clock();
    const bool copied = copied_back(host.data, device, std::size_t(dpr32_count), dpr32_words);
    const std::clock_t c2 = std::clock();
    std::printf("%s exec time: %1.3f msec\n", fill_name, ticks_to_msec(c1 - c0));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", dpr32_side, dpr32_side, ticks_to_msec(c2 - c1));
    return copied && fwrite_ndarray(fp, &shape, &host) == qorcu_success;
}

}  // namespace

void test_dbuff_rand_dpr32() {
    int seed = 15;
    std::puts("Tests of dbuff_rand_dpr32...");
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        detail::print_report("Error: Could not open %s for writing.\n", path);
        return;
    }
    const detail::device_block<float> device = device_buffer_or_report<float>(std::size_t(dpr32_count), dpr32_words);
    if (!device.held()) {
        closed(fp);
        return;
    }
    cuarray<float> host;
    host.resize(dpr32_count);
    cuarray<int> shape;
    make_square_shape(shape, dpr32_side);
    // The second record follows only a whole first one, so that a record is never taken for the other.
    bool written = timed_dpr32_record(fp, "dbuff_rand_dpr32", dbuff_rand_dpr32, device.get(), host, shape, &seed) &&
                   timed_dpr32_record(fp, "dbuff_rand_dpr32n", dbuff_rand_dpr32n, device.get(), host, shape, &seed);
    written = closed(fp) && written;
    if (!written) detail::print_report("Error: Could not write %s.\n", path);
}

}  // namespace ridizur
