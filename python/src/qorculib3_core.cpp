// qorculib3._core: the library's counter-based host fills over numpy buffers, the GIL released
// while they run. Each function checks its request first and raises, so that a fill never
// refuses one (and never prints); qorculib3.Philox is the user's interface over these.
#include <qorculib3/qorcuphilox.hpp>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <climits>
#include <cstdint>
#include <string>

namespace nb = nanobind;
namespace rr = ridizur::random;

namespace {

/// A writable, C-contiguous host buffer of T, of any shape. Taken with noconvert(): nanobind would
/// otherwise fill a converted copy of an array of another type or layout, and drop it.
template <class T>
using buffer = nb::ndarray<T, nb::c_contig, nb::device::cpu>;

/// The element count of a fill into buf at `offset`, after the checks the fills would make.
template <class T>
long long checked_count(const buffer<T>& buf, std::uint64_t offset) {
    const std::size_t n = buf.size();
    if (n > static_cast<std::size_t>(LLONG_MAX))
        throw nb::value_error("the buffer holds more elements than a fill takes");
    if (n > 0 && n - 1 > UINT64_MAX - offset)
        throw nb::value_error("offset + size runs past the end of the stream (2^64)");
    if (reinterpret_cast<std::uintptr_t>(buf.data()) % alignof(T) != 0)
        throw nb::value_error("the buffer is not aligned to its element type");
    return static_cast<long long>(n);
}

/// Runs a fill of T without the GIL; a fill that still refuses is an internal fault.
template <class T, class Fill>
void run_fill(const char* name, buffer<T> buf, std::uint64_t offset, Fill fill) {
    const long long n = checked_count(buf, offset);
    if (n == 0) return;
    T* const data = buf.data();
    int result;
    {
        nb::gil_scoped_release unlocked;
        result = fill(data, n);
    }
    if (result != 1) throw nb::value_error((std::string(name) + " refused a request that was checked").c_str());
}

}  // namespace

NB_MODULE(_core, m) {
    m.doc() =
        "The library's counter-based host fills (hbuff_philox_*) over C-contiguous numpy buffers. Element i of "
        "each is element offset + i of the seed's stream in the standard layout. Use qorculib3.Philox.";

    m.def(
        "u32",
        [](buffer<std::uint32_t> out, std::uint64_t seed, std::uint64_t offset) {
            run_fill("hbuff_philox_u32", out, offset,
                     [&](std::uint32_t* b, long long n) { return rr::hbuff_philox_u32(b, n, seed, offset); });
        },
        nb::arg("out").noconvert(), nb::arg("seed"), nb::arg("offset"),
        "Fills out (uint32) with the words offset, offset + 1, ... of the seed's stream (hbuff_philox_u32).");
    m.def(
        "randf",
        [](buffer<float> out, std::uint64_t seed, std::uint64_t offset) {
            run_fill("hbuff_philox_randf", out, offset,
                     [&](float* b, long long n) { return rr::hbuff_philox_randf(b, n, seed, offset); });
        },
        nb::arg("out").noconvert(), nb::arg("seed"), nb::arg("offset"),
        "Fills out (float32) with uniform floats in (0, 1] (hbuff_philox_randf).");
    m.def(
        "rand",
        [](buffer<double> out, std::uint64_t seed, std::uint64_t offset) {
            run_fill("hbuff_philox_rand", out, offset,
                     [&](double* b, long long n) { return rr::hbuff_philox_rand(b, n, seed, offset); });
        },
        nb::arg("out").noconvert(), nb::arg("seed"), nb::arg("offset"),
        "Fills out (float64) with uniform doubles in (0, 1] (hbuff_philox_rand).");
    m.def(
        "randnf",
        [](buffer<float> out, std::uint64_t seed, std::uint64_t offset) {
            run_fill("hbuff_philox_randnf", out, offset,
                     [&](float* b, long long n) { return rr::hbuff_philox_randnf(b, n, seed, offset); });
        },
        nb::arg("out").noconvert(), nb::arg("seed"), nb::arg("offset"),
        "Fills out (float32) with standard normal floats (hbuff_philox_randnf).");
    m.def(
        "randn",
        [](buffer<double> out, std::uint64_t seed, std::uint64_t offset) {
            run_fill("hbuff_philox_randn", out, offset,
                     [&](double* b, long long n) { return rr::hbuff_philox_randn(b, n, seed, offset); });
        },
        nb::arg("out").noconvert(), nb::arg("seed"), nb::arg("offset"),
        "Fills out (float64) with standard normal doubles (hbuff_philox_randn).");
    m.def(
        "randint",
        [](buffer<std::int32_t> out, std::int32_t low, std::int32_t high, std::uint64_t seed, std::uint64_t offset) {
            if (high <= low) throw nb::value_error("high must be above low");
            run_fill("hbuff_philox_randint", out, offset, [&](std::int32_t* b, long long n) {
                return rr::hbuff_philox_randint(b, n, low, high, seed, offset);
            });
        },
        nb::arg("out").noconvert(), nb::arg("low"), nb::arg("high"), nb::arg("seed"), nb::arg("offset"),
        "Fills out (int32) with integers in [low, high), high > low (hbuff_philox_randint).");
}
