// The owning device block behind every temporary device allocation of the library, the release
// of a device block that a caller's structure holds, and the copies that report failure by their
// result. Internal to the library; in this folder because the header-inline cuarray operations
// use them too.
#pragma once

#include "../qorcu_gpu.hpp"

#include <cstddef>
#include <utility>

namespace ridizur {
namespace detail {

/// A device block of n elements of E that the holder owns: allocated in the constructor, freed
/// when the holder goes out of scope (or by free()). Never copied; moving hands the block on.
/// When the runtime cannot give the block, nothing is held and its error stays pending for the
/// report that follows. An empty block makes no runtime call, not even to free. InStream chooses
/// the order: device_block is allocated and freed in the program's order (cudaMalloc, cudaFree),
/// stream_block in a stream's (cudaMallocAsync, cudaFreeAsync: work enqueued on the stream before
/// the free may still use it), so that no path of stream-ordered code reaches a synchronous call.
template <class E, bool InStream>
class owning_block {
public:
    owning_block() = default;
    explicit owning_block(std::size_t n) {
        static_assert(!InStream, "a stream_block is made for a stream");
        if (cudaMalloc(&block_, sizeof(E) * n) != cudaSuccess) block_ = nullptr;
    }
    owning_block(std::size_t n, cudaStream_t stream) : stream_(stream) {
        static_assert(InStream, "a device_block is allocated in the program's order");
        if (cudaMallocAsync(&block_, sizeof(E) * n, stream) != cudaSuccess) block_ = nullptr;
    }
    /// Takes over a block that the caller's structure held (the mirrored array's blocks and lists).
    static owning_block adopt(E* block) {
        static_assert(!InStream, "adopted blocks are freed in the program's order");
        owning_block owner;
        owner.block_ = block;
        return owner;
    }
    ~owning_block() { free(); }
    owning_block(owning_block&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), stream_(other.stream_) {}
    owning_block& operator=(owning_block&& other) noexcept {
        if (this != &other) {
            free();
            block_ = std::exchange(other.block_, nullptr);
            stream_ = other.stream_;
        }
        return *this;
    }
    owning_block(const owning_block&) = delete;
    owning_block& operator=(const owning_block&) = delete;

    bool held() const { return block_ != nullptr; }
    E* get() const { return block_; }
    /// Hands the block to the caller, who then owns it; nothing is held afterwards.
    E* release() { return std::exchange(block_, nullptr); }
    /// Frees the block now (stream_block: enqueues its free). False, with the block still held and
    /// the runtime's error pending, when the runtime refused; true when it was freed or nothing
    /// was held.
    bool free() {
        if (block_ == nullptr) return true;
        cudaError_t freed;
        if constexpr (InStream)
            freed = cudaFreeAsync(block_, stream_);
        else
            freed = cudaFree(block_);
        if (freed != cudaSuccess) return false;
        block_ = nullptr;
        return true;
    }

private:
    E* block_ = nullptr;
    cudaStream_t stream_ = nullptr;
};

/// The owning block of synchronous code.
template <class E>
using device_block = owning_block<E, false>;
/// The owning block of stream-ordered code.
template <class E>
using stream_block = owning_block<E, true>;

/// Frees a device block that the caller's structure held; false (the error pending, the handle
/// still the caller's) when the runtime refused it. No runtime call for a null handle.
template <class E>
bool release_handle(E* handle) {
    device_block<E> owner = device_block<E>::adopt(handle);
    if (owner.free()) return true;
    owner.release();
    return false;
}

/// Copies n elements from the host to the device; false (the error pending) when the copy failed.
template <class E>
bool copy_to_device(E* device, const E* host, std::size_t n) {
    return cudaMemcpy(device, host, sizeof(E) * n, cudaMemcpyHostToDevice) == cudaSuccess;
}

/// Copies n elements from the device to the host; false (the error pending) when the copy failed.
template <class E>
bool copy_to_host(E* host, const E* device, std::size_t n) {
    return cudaMemcpy(host, device, sizeof(E) * n, cudaMemcpyDeviceToHost) == cudaSuccess;
}

}  // namespace detail
}  // namespace ridizur
