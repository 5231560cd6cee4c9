// Host functions that run this program's kernels on device buffers; plain C++ calls them.
#pragma once

/// Launches of scale.cu's kernels, over this many blocks and threads.
constexpr unsigned scale_blocks = 256;
constexpr unsigned scale_threads = 512;

/// Multiplies the n floats at device_data by factor. Returns 0, or 1 after printing the runtime's error.
int scale(float* device_data, int n, float factor);

/// Each of the scale_blocks * scale_threads GPU threads sums its grid-stride share of the n floats
/// at device_data into device_partial[thread]. Returns 0, or 1 after printing the runtime's error.
int partial_sums(const float* device_data, int n, float* device_partial);
