// hostgpu: the registry of live device blocks, which lets the runtime calls refuse stray ranges.
#include "internal.hpp"

namespace hostgpu {
namespace detail {

// Keyed by the start address, since the range lookups step back from a pointer to the nearest
// start. Adding a start that is still registered would count its bytes twice, so a block must be
// removed before its memory is freed and can be handed out again.
void block_registry::add(void* block, std::size_t size, block_owner owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[static_cast<byte_ptr>(block)] = {size, owner};
    bytes_ += size;
}

bool block_registry::remove(void* block, block_owner owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(static_cast<byte_ptr>(block));
    // A wrong owner fails like an unknown address and leaves the block registered.
    if (it == blocks_.end() || it->second.owner != owner) return false;
    bytes_ -= it->second.size;
    blocks_.erase(it);
    return true;
}

bool block_registry::contains(const void* ptr, std::size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    auto it = blocks_.upper_bound(static_cast<byte_ptr>(ptr));
    if (it == blocks_.begin()) return false;
    --it;
    const auto start = reinterpret_cast<std::uintptr_t>(it->first);
    // The offset is checked first so that the subtraction cannot wrap. In a block of 100 bytes at
    // 1000, 60 bytes at 1040 fit, 61 do not, and an empty range at 1100 still passes.
    return p >= start && p - start <= it->second.size && size <= it->second.size - (p - start);
}

bool block_registry::overlaps(const void* ptr, std::size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    auto it = blocks_.upper_bound(static_cast<byte_ptr>(ptr));
    // The next block is hit when its distance is below size: from 1000, 41 bytes reach a block at
    // 1040 and 40 do not.
    if (it != blocks_.end() && reinterpret_cast<std::uintptr_t>(it->first) - p < size) return true;
    if (it == blocks_.begin()) return false;
    --it;
    const auto start = reinterpret_cast<std::uintptr_t>(it->first);
    return p - start < it->second.size;
}

bool block_registry::starts_block(const void* ptr, block_owner owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = blocks_.find(static_cast<byte_ptr>(ptr));
    return it != blocks_.end() && it->second.owner == owner;
}

std::size_t block_registry::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

std::size_t block_registry::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

block_registry& registry() {
    static block_registry r;
    return r;
}

}  // namespace detail

std::size_t live_blocks() { return detail::registry().count(); }
std::size_t live_bytes() { return detail::registry().bytes(); }
bool is_device_range(const void* ptr, std::size_t size) { return detail::registry().contains(ptr, size); }
// overlaps() answers true for an empty range inside a block, so size 0 is ruled out first.
bool host_faults_on(const void* ptr, std::size_t size) { return size > 0 && detail::registry().overlaps(ptr, size); }

}  // namespace hostgpu
