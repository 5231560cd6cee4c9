/// \file
/// Random self-check routines: sample values, statistics and timings on standard output, and the
/// filled buffers as ndarray files under test_scripts for outside scripts to inspect.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

namespace ridizur {
namespace random {

/// Raw words, uniform floats and uniform doubles after seeding, then both statistics routines.
void qorcurand_tests1();
/// Statistics (min, max, mean, stdev, smallest and largest step) of 100000 randnf draws from seed 2.
void qorcurand_tests1_randstat1();
/// The same for 100000 randn draws from seed 2.
void qorcurand_tests1_randstat2();
/// Runs qorcurand_tests2_1 to qorcurand_tests2_4 in this order.
void qorcurand_tests2();
/// Times hbuff_randf on 4096 x 4096 floats and writes them to "../test_scripts/randf_array.bin".
void qorcurand_tests2_1();
/// Times dbuff_randf on 4096 x 4096 floats and writes them to "../test_scripts/randf_array2.bin".
void qorcurand_tests2_2();
/// Times hbuff_randint(0, 10) on 4096 x 4096 ints and writes them to "../test_scripts/randint_array.bin".
void qorcurand_tests2_3();
/// Times dbuff_randint(0, 10) on 4096 x 4096 ints and writes them to "../test_scripts/randint_array2.bin".
void qorcurand_tests2_4();
// A record that cannot be written (the file did not open, the fill failed, a write or the copy
// back failed, or the device buffer could not be allocated) prints "qorcurand_tests2_1 error:
// could not write <path>" (no newline) in all four, and no record is written. The GPU variants
// report a device buffer that cannot be allocated (then nothing is filled or timed) or copied
// back as "dbuff_randf: cuda error <text>", a failed fill in its own words; the host variants a
// worker that could not be started as "<fill>: out of host memory for a worker; its range is
// unwritten".

}  // namespace random

/// Times dbuff_rand_dpr32 and dbuff_rand_dpr32n on 5000 x 5000 floats from seed 15 (256 x 512
/// threads) and writes both records to "./test_scripts/test_dbuff_rand_dpr32.bin". A device
/// buffer that cannot be allocated or copied back is reported as "qorcu::dbuff_rand_dpr32 error:
/// <text>" (a failed copy ends the records there), a file that cannot be written as "Error: Could
/// not write <path>.".
void test_dbuff_rand_dpr32();

}  // namespace ridizur
