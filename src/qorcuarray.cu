// The ndarray file writer and the cuarray self-check with its kernel.
#include "qorculib3/qorcuarray.hpp"

#include "qorculib3/qorcu_cudafunctions.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace ridizur {

namespace {

// Number of elements a shape describes: the product of its extents, 0 once an extent is <= 0, 1
// for a shape without extents. A product beyond int64 cannot match any buffer: it saturates.
std::int64_t shape_size(const cuarray<int>& shape) {
    std::int64_t size = 1;
    for (int i = 0; i < shape.length; ++i) {
        const int extent = shape.data[i];
        if (extent <= 0) return 0;
        if (__builtin_mul_overflow(size, std::int64_t(extent), &size)) size = std::numeric_limits<std::int64_t>::max();
    }
    return size;
}

}  // namespace

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return qorcu_failure;
    }
    const std::int64_t size = shape_size(*shape);
    if (std::int64_t(buffer->length) != size) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", long(buffer->length), long(size));
        return qorcu_failure;
    }
    const int ndims = shape->length;
    std::fwrite(&ndims, sizeof ndims, 1, fp);
    if (ndims > 0) {
        std::fwrite(shape->data, sizeof(int), std::size_t(ndims), fp);
        // A shape without extents stands for one element, which the record leaves out.
        if (size != 0) std::fwrite(buffer->data, sizeof(T), std::size_t(buffer->length), fp);
    }
    return qorcu_success;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

// ---- self-checks -----------------------------------------------------------------------------

// Runs as one thread: the whole sum, in index order, stored after every addition.
QORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* out) {
    *out = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < q->length; ++i) {
        sum = sum + q->data[i];
        *out = sum;
    }
}

float test_cuarray_sum(cuarray<float>* q) {
    float* device_sum = nullptr;
    if (cudaMalloc(&device_sum, sizeof(float)) != cudaSuccess) device_sum = nullptr;
    cuarray<float>* device_copy = nullptr;
    const int res = q->device_send(&device_copy);
    std::printf("error: res=%d\n", res);  // printed on success too ("error: res=1")
    // Without the result float or the device copy the kernel would dereference null; the failed
    // allocation is still pending and is reported below.
    const bool launched = device_sum != nullptr && device_copy != nullptr;
    if (launched) qorcu_launch(test_cuarray_sum_kf, dim3(1), dim3(1), device_copy, device_sum);
    cuda_sync_report("test_cuarray_sum Error: %s\n");
    float sum = 0.0f;
    if (launched) cudaMemcpy(&sum, device_sum, sizeof sum, cudaMemcpyDeviceToHost);
    q->device_free(&device_copy);
    cudaFree(device_sum);
    return sum;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < q1.length; ++i) q1.data[i] = float(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", double(test_cuarray_sum(&q1)));
}

}  // namespace ridizur
