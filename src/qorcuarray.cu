// The ndarray file writer and the cuarray self-check with its kernel.
#include "qorculib3/qorcuarray.hpp"

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "detail/qorcu_driver.hpp"
#include "detail/qorcu_element_types.hpp"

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
    const char* const missing = fp == nullptr       ? "fp"
                                : shape == nullptr  ? "shape"
                                : buffer == nullptr ? "buffer"
                                                    : nullptr;
    if (missing != nullptr) {
        detail::print_report("fwrite_ndarray: %s=NULL\n", missing);
        return qorcu_failure;
    }
    const std::int64_t size = shape_size(*shape);
    if (std::int64_t(buffer->length) != size) {
        detail::print_report("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", long(buffer->length),
                             long(size));
        return qorcu_failure;
    }
    const int ndims = shape->length;
    bool written = std::fwrite(&ndims, sizeof ndims, 1, fp) == 1;
    if (ndims > 0) {
        written = written && std::fwrite(shape->data, sizeof(int), std::size_t(ndims), fp) == std::size_t(ndims);
        // A shape without extents stands for one element, which the record leaves out.
        if (size != 0)
            written = written && std::fwrite(buffer->data, sizeof(T), std::size_t(buffer->length), fp) ==
                                     std::size_t(buffer->length);
    }
    return written ? qorcu_success : qorcu_failure;
}

#define QORCU_INSTANTIATE_FWRITE_NDARRAY(T) \
    template int fwrite_ndarray<T>(FILE*, const cuarray<int>*, const cuarray<T>*);
QORCU_FOR_ELEMENT_TYPES(QORCU_INSTANTIATE_FWRITE_NDARRAY)
#undef QORCU_INSTANTIATE_FWRITE_NDARRAY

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
    if (q == nullptr) {
        std::printf("error: res=%d\n", qorcu_failure);  // no array, so no send
        return 0.0f;
    }
    detail::gpu_run run(detail::reporter{"test_cuarray_sum", " Error: "});
    const detail::device_block<float> device_sum(1);
    cuarray<float>* device_copy = nullptr;
    const int res = q->device_send(&device_copy);
    std::printf("error: res=%d\n", res);  // printed on success too ("error: res=1")
    // Without the result float or a whole device copy the kernel would read through null or
    // unset memory; the failure is still pending and is reported below.
    if (!device_sum.held() || res != qorcu_success) run.fail();
    run.launch(test_cuarray_sum_kf, dim3(1), dim3(1), device_copy, device_sum.get());
    const bool launched = run.sync_report();
    float sum = 0.0f;
    if (launched) run.read_back(&sum, device_sum, 1);  // a failed read is reported and leaves 0
    // The routine alone holds its device copy: a release that the runtime refused is reported
    // and tried once more, so that a passing fault does not leave the copy behind.
    if (q->device_free(&device_copy) == qorcu_failure) {
        run.words().pending();
        q->device_free(&device_copy);
    }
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
