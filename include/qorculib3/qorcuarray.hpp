/// \file
/// Dual-use array cuarray<T>: host storage with a device copy that kernels read by address; the ndarray file writer.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "detail/qorcu_device_block.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace ridizur {

/// Plain array of `length` elements at `data` (null exactly when `length` is 0). A host array owns
/// its block; its device copy is a second cuarray living in device memory, made by device_send and
/// released by device_free, whose address a kernel receives. Constructor and destructor run on host
/// and GPU; the other members are host only.
template <class T>
struct cuarray {
    /// Number of elements.
    int length;
    /// The elements: a host block for a host array, a device block for its device copy.
    T* data;

    /// The empty array: length 0, data null.
    QORCU_HD cuarray() : length(0), data(nullptr) {}
    /// Host: releases the host block. GPU: releases the block to the GPU heap.
    QORCU_HD ~cuarray() {
        if (data != nullptr) {
#if QORCU_DEVICE_PASS
            free(data);
#else
            delete[] data;
#endif
        }
        data = nullptr;
        length = 0;
    }
    // An array owns its block, so it is not copied; the device copy is made by device_send.
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;

    /// Sets the length to n (n <= 0 empties the array): kept elements are copied, new ones are T().
    /// Equal n keeps the block. Throws std::bad_alloc and then leaves the array as it was.
    void resize(int n);
    /// Replaces the device copy *dptr names (if any) by a fresh copy of this array. Returns 1, or
    /// -1 (structure not made: not allocated or not written), -2 (block not allocated), -3 (element
    /// copy failed), -4 (structure of an empty copy not made). After -1, -2 and -4 *dptr is null
    /// and no device memory is held, but when the earlier copy could not be released: then -1
    /// and *dptr still names it. After -3 the copy exists with unset contents and device_free
    /// releases it. A null dptr gives -1.
    int _device_send_overwrite(cuarray<T>** dptr);
    /// Makes or updates the device copy: copies in place (same device addresses) when the lengths
    /// agree, else as _device_send_overwrite. Returns 1, -1 when the device copy could not be read
    /// or the in-place copy failed (*dptr unchanged), or the result of _device_send_overwrite. A
    /// null dptr gives -1.
    int device_send(cuarray<T>** dptr);
    /// Releases the device copy *dptr names and sets *dptr to null: returns 1, or 0 when dptr or
    /// *dptr is null. Returns -1 when the runtime refused, and then keeps *dptr, so that the
    /// release can be repeated once the device is back.
    int device_free(cuarray<T>** dptr);

    /// \name Stream-ordered transfers
    /// The forms below (docs/streams.md) each enqueue their work on `stream` and return at once,
    /// never waiting and allocating only in the stream's order. The length and block of a
    /// device copy live in device memory, which these forms cannot read without waiting, so the copy
    /// they make is one device block, the structure followed by the elements (device_free in
    /// either form releases it), and they take what they need from the host side alone:
    /// - device_send and _device_send_overwrite always make a fresh copy of this array (never in
    ///   place: the old copy's length is not known here), point *dptr at it when they return 1 and
    ///   release the copy *dptr named before in the stream's order after the new one is written. A
    ///   refusal leaves *dptr and its copy as they were, but for a refused release of the old copy
    ///   (the last step): that returns -1 with *dptr naming the new copy, as the waiting forms do.
    ///   The copy's contents are there, and the host block is read, when the stream runs the copy:
    ///   keep the block unchanged until then.
    ///   A copy that fails as it runs surfaces at the wait; the copy then has unset contents, as
    ///   after -3, and the host array is intact.
    /// - device_free releases *dptr in the stream's order and sets it to null (0 for a null dptr
    ///   or *dptr): only for copies made by these forms (a waiting form's copy is two blocks, whose
    ///   element block only the waiting device_free can find).
    /// Each returns 1 when enqueued, -1 for a null dptr to the sends (no line, as the waiting
    /// forms), -1 with the line "<cuarray::name>: cuda error <text>" when the runtime refused a step, and -1 with the
    /// pending-error line, enqueuing nothing, when an error was pending before the call. On a GPU,
    /// the host block is ordinary (pageable) memory, which the runtime may stage with a wait; a
    /// block page-locked by the caller (cudaHostRegister) is copied without one. Host only.
    /** @{ */
    /// Stream-ordered _device_send_overwrite: enqueues a fresh one-block copy on `stream`, never
    /// waits; returns 1 or -1 as above.
    int _device_send_overwrite(cuarray<T>** dptr, cudaStream_t stream);
    /// Stream-ordered device_send: the same as the stream-ordered _device_send_overwrite.
    int device_send(cuarray<T>** dptr, cudaStream_t stream);
    /// Stream-ordered device_free: enqueues the release of *dptr on `stream` and sets it to null,
    /// never waits; returns 1, 0 or -1 as above.
    int device_free(cuarray<T>** dptr, cudaStream_t stream);
    /** @} */
};

static_assert(sizeof(cuarray<float>) == 16, "cuarray is {int length; T* data;} on host and GPU");
static_assert(std::is_standard_layout<cuarray<float>>::value, "cuarray is moved as a byte copy");

template <class T>
void cuarray<T>::resize(int n) {
    if (n == length) return;
    if (n <= 0) {
        delete[] data;
        data = nullptr;
        length = 0;
        return;
    }
    T* block = new T[n];  // may throw: nothing has changed yet
    const int kept = data != nullptr ? (length < n ? length : n) : 0;
    for (int i = 0; i < kept; ++i) block[i] = data[i];
    for (int i = kept; i < n; ++i) block[i] = T();
    delete[] data;
    data = block;
    length = n;
}

namespace detail {
/// The fields of the device structure at `d`, read without taking its block: `read` is false
/// when the copy failed.
template <class T>
struct device_fields {
    bool read;
    int length;
    T* data;
};
template <class T>
device_fields<T> read_device_cuarray(const cuarray<T>* d) {
    cuarray<T> image;  // a byte copy of the device structure; it must not release the device block
    const bool read = copy_to_host(&image, d, 1);
    const device_fields<T> fields{read, image.length, image.data};
    image.data = nullptr;
    return fields;
}
/// Writes {length, data} to the device structure at `d`; false when the copy failed.
template <class T>
bool write_device_cuarray(cuarray<T>* d, int length, T* data) {
    cuarray<T> image;
    image.length = length;
    image.data = data;
    const bool written = copy_to_device(d, &image, 1);
    image.data = nullptr;  // the device block is the device copy's
    return written;
}
}  // namespace detail

namespace detail {
/// The elements of a device copy made by a stream-ordered send: in its block, after the structure.
/// No separate allocation starts there (device blocks are at least 256-byte aligned).
template <class T>
T* elements_after(cuarray<T>* d) {
    static_assert(alignof(T) <= sizeof(cuarray<T>), "the elements follow the structure, aligned");
    return reinterpret_cast<T*>(d + 1);
}
/// _device_send_overwrite's failures besides qorcu_failure (its structure not made).
constexpr int send_block_not_made = -2;       ///< the device block could not be allocated
constexpr int send_elements_not_copied = -3;  ///< the copy exists, its contents unset
constexpr int send_empty_not_made = -4;       ///< the structure of an empty copy not made
}  // namespace detail

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
    if (dptr == nullptr || device_free(dptr) == qorcu_failure) return qorcu_failure;
    const bool has_elements = length >= 0 && data != nullptr;
    const int not_made = has_elements ? qorcu_failure : detail::send_empty_not_made;
    detail::device_block<cuarray<T>> structure(1);
    if (!structure.held()) return not_made;
    detail::device_block<T> block =
        has_elements ? detail::device_block<T>(std::size_t(length)) : detail::device_block<T>();
    // Without its block the structure has no valid contents yet, and goes with its owner.
    if (has_elements && !block.held()) return detail::send_block_not_made;
    // A structure of unset contents would send device_free and kernels to garbage addresses.
    if (!detail::write_device_cuarray(structure.get(), has_elements ? length : 0, block.get())) return not_made;
    *dptr = structure.release();  // the device copy owns both now
    T* const elements = block.release();
    if (has_elements && !detail::copy_to_device(elements, data, std::size_t(length)))
        return detail::send_elements_not_copied;
    return qorcu_success;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
    if (dptr == nullptr) return qorcu_failure;
    if (*dptr == nullptr) return _device_send_overwrite(dptr);
    // A device copy that cannot be read is neither updated nor replaced: nothing is known of it.
    const detail::device_fields<T> device = detail::read_device_cuarray(*dptr);
    if (!device.read) return qorcu_failure;
    if (device.length != length) return _device_send_overwrite(dptr);
    const bool copied = detail::copy_to_device(device.data, data, std::size_t(length));
    return copied ? qorcu_success : qorcu_failure;
}

template <class T>
int cuarray<T>::device_free(cuarray<T>** dptr) {
    if (dptr == nullptr || *dptr == nullptr) return qorcu_meh;
    const detail::device_fields<T> device = detail::read_device_cuarray(*dptr);
    // A copy made on a stream is one block: its elements go with the structure.
    const bool own_block = device.data != detail::elements_after(*dptr);
    if (!device.read || (own_block && !detail::release_handle(device.data)) || !detail::release_handle(*dptr))
        return qorcu_failure;
    *dptr = nullptr;
    return qorcu_success;
}

/// Appends one ndarray record to fp: int32 ndims, the ndims int32 extents, then the elements'
/// raw bytes. The buffer's length must equal the product of the extents (1 for no extents, 0 when
/// one is <= 0); otherwise, or for a null fp, shape or buffer, prints a message, writes nothing
/// and returns -1. Returns 1 once written, -1 when a write fell short (a full disk); what the
/// stream still buffers is written, and checked, by fflush or fclose. Host only; T = float,
/// double or int.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

/// Self-check: sums [0, 1, ..., 99] in a one-thread kernel and prints its length and sum.
void test_cuarray();
/// Self-check: sends q to the GPU, prints "error: res=<send result>", sums it in a one-thread
/// kernel and returns the sum. Reports GPU errors ("test_cuarray_sum Error: <text>") and still
/// releases what it allocated; without a whole device copy no kernel runs and it returns 0. A null
/// q prints "error: res=-1" and returns 0. The sum cannot tell a failure from a sum of 0: the
/// printed lines are the only sign of one.
float test_cuarray_sum(cuarray<float>* q);

/// The self-check's kernel: *out = running sum of the elements of the device copy q.
QORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* out);

}  // namespace ridizur
