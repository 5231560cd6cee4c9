// Device allocation that reports failure as a null block. Internal to the library's sources.
#pragma once

#include "qorculib3/qorcu_gpu.hpp"

#include <cstddef>

namespace ridizur {
namespace detail {

/// A device block of n elements of E, or null when it cannot be allocated; the runtime's error
/// then stays pending, for the report that follows the operation.
template <class E>
E* device_alloc(std::size_t n) {
    E* block = nullptr;
    if (cudaMalloc(&block, sizeof(E) * n) != cudaSuccess) return nullptr;
    return block;
}

}  // namespace detail
}  // namespace ridizur
