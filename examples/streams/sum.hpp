// The example's own reduction: per-thread partial sums of a device buffer, enqueued on a stream.
#pragma once

#include <qorculib3/qorcu_gpu.hpp>

#include <cstdint>

/// The geometry of the partial sums: one sum per thread.
constexpr int sum_blocks = 64;
constexpr int sum_threads = 256;
constexpr int sum_partials = sum_blocks * sum_threads;

/// Enqueues on `stream` the sums of the n words (or non-negative ints) at device_data into
/// device_partial[0 .. sum_partials - 1], one per thread; 0 when enqueued, 1 when the launch was
/// refused (its error then taken with cudaGetLastError).
int enqueue_partial_sums(const std::uint32_t* device_data, long long n, unsigned long long* device_partial,
                         cudaStream_t stream);
int enqueue_partial_sums(const int* device_data, long long n, unsigned long long* device_partial, cudaStream_t stream);
