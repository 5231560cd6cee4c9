// Dual-use array cuarray<T>: host storage with a device copy that kernels read by address; the ndarray file writer.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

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
    int length;
    T* data;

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
    /// -1 (structure not allocated), -2 (block not allocated), -3 (element copy failed), -4
    /// (structure of an empty copy not allocated). After -1, -2 and -4 *dptr is null and no device
    /// memory is held; after -3 the copy exists with unset contents and device_free releases it.
    int _device_send_overwrite(cuarray<T>** dptr);
    /// Makes or updates the device copy: copies in place (same device addresses) when the lengths
    /// agree, else as _device_send_overwrite. Returns 1, -1 when the in-place copy failed, or the
    /// result of _device_send_overwrite.
    int device_send(cuarray<T>** dptr);
    /// Releases the device copy *dptr names and sets *dptr to null; nothing when it is null.
    void device_free(cuarray<T>** dptr);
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
/// Copies the device structure behind `d` into `out`; a failed copy leaves `out` as it was.
template <class T>
void fetch_device_cuarray(const cuarray<T>* d, cuarray<T>& out) {
    cudaMemcpy(&out, d, sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
}
/// Forgets a host image of a device structure without releasing its device block.
template <class T>
void forget_device_cuarray(cuarray<T>& image) {
    image.data = nullptr;
    image.length = 0;
}
}  // namespace detail

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
    device_free(dptr);
    cuarray<T> image;  // host image of the device structure; never releases the device block
    if (length >= 0 && data != nullptr) {
        if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return -1;
        }
        T* block = nullptr;
        if (cudaMalloc(&block, sizeof(T) * std::size_t(length)) != cudaSuccess) {
            // The structure has no valid contents yet: release it rather than hand it back.
            cudaFree(*dptr);
            *dptr = nullptr;
            return -2;
        }
        image.length = length;
        image.data = block;
        cudaMemcpy(*dptr, &image, sizeof image, cudaMemcpyHostToDevice);
        detail::forget_device_cuarray(image);
        if (cudaMemcpy(block, data, sizeof(T) * std::size_t(length), cudaMemcpyHostToDevice) != cudaSuccess)
            return -3;
        return 1;
    }
    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return -4;
    }
    cudaMemcpy(*dptr, &image, sizeof image, cudaMemcpyHostToDevice);
    return 1;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
    if (*dptr == nullptr) return _device_send_overwrite(dptr);
    cuarray<T> image;
    detail::fetch_device_cuarray(*dptr, image);
    const bool same_length = image.length == length;
    T* const block = image.data;
    detail::forget_device_cuarray(image);
    if (!same_length) return _device_send_overwrite(dptr);
    const cudaError_t copied = cudaMemcpy(block, data, sizeof(T) * std::size_t(length), cudaMemcpyHostToDevice);
    return copied == cudaSuccess ? 1 : -1;
}

template <class T>
void cuarray<T>::device_free(cuarray<T>** dptr) {
    if (dptr == nullptr || *dptr == nullptr) return;
    cuarray<T> image;
    detail::fetch_device_cuarray(*dptr, image);
    if (image.data != nullptr) cudaFree(image.data);
    detail::forget_device_cuarray(image);
    cudaFree(*dptr);
    *dptr = nullptr;
}

/// Appends one ndarray record to fp: int32 ndims, the ndims int32 extents, then the elements'
/// raw bytes. The buffer's length must equal the product of the extents (1 for no extents, 0 when
/// one is <= 0); otherwise, or for a null fp, prints a message, writes nothing and returns -1.
/// Returns 1 once written (write errors are not detected). Host only; T = float or int.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

/// Self-check: sums [0, 1, ..., 99] in a one-thread kernel and prints its length and sum.
void test_cuarray();
/// Self-check: sends q to the GPU, prints "error: res=<send result>", sums it in a one-thread
/// kernel and returns the sum. Reports GPU errors and still releases what it allocated.
float test_cuarray_sum(cuarray<float>* q);

/// The self-check's kernel: *out = running sum of the elements of the device copy q.
QORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* out);

}  // namespace ridizur
