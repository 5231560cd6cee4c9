// The owning device block behind every temporary device allocation of the library, and the
// release of a device block that a caller's structure holds. Internal to the library; in this
// folder because the header-inline cuarray operations use it too.
#pragma once

#include "../qorcu_gpu.hpp"

#include <cstddef>
#include <utility>

namespace ridizur {
namespace detail {

/// A device block of n elements of E that the holder owns: allocated in the constructor, freed
/// when the holder goes out of scope (or by free()). Never copied; moving hands the block on.
/// When the runtime cannot give the block, nothing is held and its error stays pending for the
/// report that follows. An empty block makes no runtime call, not even to free. A block made for a
/// stream is allocated and freed in that stream's order (cudaMallocAsync, cudaFreeAsync): work
/// enqueued on the stream before the free may still use it.
template <class E>
class device_block {
public:
    device_block() = default;
    explicit device_block(std::size_t n) {
        if (cudaMalloc(&block_, sizeof(E) * n) != cudaSuccess) block_ = nullptr;
    }
    device_block(std::size_t n, cudaStream_t stream) : stream_(stream), stream_ordered_(true) {
        if (cudaMallocAsync(&block_, sizeof(E) * n, stream) != cudaSuccess) block_ = nullptr;
    }
    /// Takes over a block that the caller's structure held (the mirrored array's blocks and lists).
    static device_block adopt(E* block) {
        device_block owner;
        owner.block_ = block;
        return owner;
    }
    ~device_block() { free(); }
    device_block(device_block&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), stream_(other.stream_), stream_ordered_(other.stream_ordered_) {}
    device_block& operator=(device_block&& other) noexcept {
        if (this != &other) {
            free();
            block_ = std::exchange(other.block_, nullptr);
            stream_ = other.stream_;
            stream_ordered_ = other.stream_ordered_;
        }
        return *this;
    }
    device_block(const device_block&) = delete;
    device_block& operator=(const device_block&) = delete;

    bool held() const { return block_ != nullptr; }
    E* get() const { return block_; }
    /// Hands the block to the caller, who then owns it; nothing is held afterwards.
    E* release() { return std::exchange(block_, nullptr); }
    /// Frees the block now. False, with the block still held and the runtime's error pending,
    /// when the runtime refused; true when it was freed or nothing was held.
    bool free() {
        if (block_ == nullptr) return true;
        if ((stream_ordered_ ? cudaFreeAsync(block_, stream_) : cudaFree(block_)) != cudaSuccess) return false;
        block_ = nullptr;
        return true;
    }

private:
    E* block_ = nullptr;
    cudaStream_t stream_ = nullptr;
    bool stream_ordered_ = false;
};

/// The stream-ordered owning block alone: n elements of E allocated and freed in the order of
/// `stream` (cudaMallocAsync, cudaFreeAsync), for stream-ordered code whose every path must stay
/// clear of synchronous allocation and release (a device_block's release can also reach cudaFree).
/// As device_block otherwise: nothing held when the runtime refused, its error then pending.
template <class E>
class stream_block {
public:
    stream_block(std::size_t n, cudaStream_t stream) : stream_(stream) {
        if (cudaMallocAsync(&block_, sizeof(E) * n, stream) != cudaSuccess) block_ = nullptr;
    }
    ~stream_block() {
        if (block_ != nullptr) cudaFreeAsync(block_, stream_);
    }
    stream_block(const stream_block&) = delete;
    stream_block& operator=(const stream_block&) = delete;

    bool held() const { return block_ != nullptr; }
    E* get() const { return block_; }

private:
    E* block_ = nullptr;
    cudaStream_t stream_;
};

/// Frees a device block that the caller's structure held; false (the error pending, the handle
/// still the caller's) when the runtime refused it. No runtime call for a null handle.
template <class E>
bool release_handle(E* handle) {
    device_block<E> owner = device_block<E>::adopt(handle);
    if (owner.free()) return true;
    owner.release();
    return false;
}

}  // namespace detail
}  // namespace ridizur
