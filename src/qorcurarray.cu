// The mirrored ragged array's host operations, device mirror upkeep and its self-check kernel.
#include "qorculib3/qorcurarray.hpp"

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "qorcu_device_alloc.hpp"

#include <cstddef>
#include <cstdio>
#include <new>

namespace ridizur {

namespace {

// Works on `device` for the lifetime of the scope and then returns the calling thread to the GPU
// it was on. Device -1 (a structure whose mirror was released) has nothing to switch to.
class device_scope {
public:
    explicit device_scope(int device) : active_(device >= 0), saved_(device) {
        if (!active_) return;
        cudaGetDevice(&saved_);
        cudaSetDevice(device);
    }
    ~device_scope() {
        if (active_) cudaSetDevice(saved_);
    }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;

private:
    bool active_;
    int saved_;
};

// A zeroed host list of n entries, or null when the memory is missing.
template <class E>
E* host_list(int n) {
    return new (std::nothrow) E[std::size_t(n)]();
}

// A device copy of a host list of n entries in *list; false (and *list null) when it cannot be
// allocated.
template <class E>
bool device_copy_of_list(E** list, const E* host, int n) {
    *list = detail::device_alloc<E>(std::size_t(n));
    if (*list == nullptr && n > 0) return false;
    cudaMemcpy(*list, host, sizeof(E) * std::size_t(n), cudaMemcpyHostToDevice);
    return true;
}

template <class E>
void fetch(E* host, const E* device, int n) {
    cudaMemcpy(host, device, sizeof(E) * std::size_t(n), cudaMemcpyDeviceToHost);
}

// Gives sub-array j a device block of its current size in place of `old_block` (none for an
// empty sub-array); a block that cannot be allocated stays null.
template <class T>
void replace_device_block(curarray<T>* q, int j, T* old_block) {
    cudaFree(old_block);
    q->devarrays[j] = q->Ns[j] > 0 ? detail::device_alloc<T>(std::size_t(q->Ns[j])) : nullptr;
}

template <class T>
void upload_sub_array(const curarray<T>* q, int j) {
    if (q->Ns[j] > 0)
        cudaMemcpy(q->devarrays[j], q->hostarrays[j], sizeof(T) * std::size_t(q->Ns[j]), cudaMemcpyHostToDevice);
}

template <class T>
void release_device_blocks(curarray<T>* q) {
    for (int j = 0; j < q->length; ++j) {
        if (q->devarrays[j] == nullptr) continue;
        cudaFree(q->devarrays[j]);
        q->devarrays[j] = nullptr;
    }
}

template <class T>
void release_host_lists(curarray<T>* q) {
    delete[] q->Ns;
    delete[] q->hostarrays;
    delete[] q->devarrays;
    q->Ns = nullptr;
    q->hostarrays = nullptr;
    q->devarrays = nullptr;
}

// The mirror's lists as fetched by push and pull; owns the two temporary host lists.
template <class T>
struct mirror_lists {
    int* counts;
    T** blocks;
    explicit mirror_lists(int n) : counts(host_list<int>(n)), blocks(host_list<T*>(n)) {}
    ~mirror_lists() {
        delete[] counts;
        delete[] blocks;
    }
    mirror_lists(const mirror_lists&) = delete;
    mirror_lists& operator=(const mirror_lists&) = delete;
    bool allocated() const { return counts != nullptr && blocks != nullptr; }
};

}  // namespace

template <class T>
void curarray_new(curarray<T>** q, int length) {
    *q = nullptr;
    if (length < 0) return;
    curarray<T>* a = new (std::nothrow) curarray<T>;
    if (a == nullptr) return;
    int device = 0;
    cudaGetDevice(&device);
    a->device = device;
    a->length = length;
    a->Ns = host_list<int>(length);
    a->hostarrays = host_list<T*>(length);
    a->devarrays = host_list<T*>(length);
    if (a->Ns == nullptr || a->hostarrays == nullptr || a->devarrays == nullptr) {
        release_host_lists(a);
        delete a;
        return;
    }
    *q = a;
}

template <class T>
void curarray_device_new(curarray<T>* q) {
    if (q == nullptr) return;
    if (q->devptr != nullptr) curarray_device_delete(q);
    int device = 0;
    cudaGetDevice(&device);
    q->device = device;
    curarray<T> image;  // the mirror's structure, staged on the host
    image.device = q->device;
    image.length = q->length;
    if (!device_copy_of_list(&image.Ns, q->Ns, q->length)) return;
    for (int j = 0; j < q->length; ++j) {
        replace_device_block(q, j, q->devarrays[j]);
        upload_sub_array(q, j);
    }
    const bool made = device_copy_of_list(&image.devarrays, q->devarrays, q->length) &&
                      cudaMalloc(&q->devptr, sizeof(curarray<T>)) == cudaSuccess;
    if (!made) {
        // A mirror without its structure could never be released: keep none at all.
        q->devptr = nullptr;
        release_device_blocks(q);
        cudaFree(image.Ns);
        cudaFree(image.devarrays);
        return;
    }
    cudaMemcpy(q->devptr, &image, sizeof image, cudaMemcpyHostToDevice);
}

template <class T>
void curarray_resize_array(curarray<T>* q, int j, int n) {
    if (q == nullptr || j < 0 || j >= q->length || n == q->Ns[j]) return;
    if (n <= 0) {
        delete[] q->hostarrays[j];
        q->hostarrays[j] = nullptr;
        q->Ns[j] = 0;
        return;
    }
    T* const storage = new (std::nothrow) T[std::size_t(n)];
    if (storage == nullptr) return;
    const int kept = q->Ns[j] < n ? q->Ns[j] : n;
    for (int i = 0; i < kept; ++i) storage[i] = q->hostarrays[j][i];
    for (int i = kept; i < n; ++i) storage[i] = T();
    delete[] q->hostarrays[j];
    q->hostarrays[j] = storage;
    q->Ns[j] = n;
}

template <class T>
int curarray_push(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    const int n = q->length;
    curarray<T> mirror;
    fetch(&mirror, q->devptr, 1);
    mirror_lists<T> fetched(n);
    if (!fetched.allocated()) return qorcu_failure;
    fetch(fetched.blocks, mirror.devarrays, n);
    fetch(fetched.counts, mirror.Ns, n);
    for (int j = 0; j < n; ++j) {
        // A sub-array with elements but no block (its allocation failed earlier) gets another try.
        const bool stale = q->Ns[j] != fetched.counts[j] || q->devarrays[j] != fetched.blocks[j] ||
                           (q->Ns[j] > 0 && q->devarrays[j] == nullptr);
        if (stale) replace_device_block(q, j, fetched.blocks[j]);
        upload_sub_array(q, j);
    }
    mirror.device = q->device;
    mirror.length = n;
    mirror.devptr = nullptr;
    mirror.hostarrays = nullptr;
    cudaMemcpy(mirror.Ns, q->Ns, sizeof(int) * std::size_t(n), cudaMemcpyHostToDevice);
    cudaMemcpy(mirror.devarrays, q->devarrays, sizeof(T*) * std::size_t(n), cudaMemcpyHostToDevice);
    cudaMemcpy(q->devptr, &mirror, sizeof mirror, cudaMemcpyHostToDevice);
    return cuda_errortrap("curarray_push cuda error:") == 0 ? qorcu_success : qorcu_failure;
}

template <class T>
int curarray_pull(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    int errors = cuda_errortrap("dbg1");
    const int n = q->length;
    curarray<T> mirror;
    fetch(&mirror, q->devptr, 1);
    mirror_lists<T> fetched(n);
    if (!fetched.allocated()) return qorcu_failure;
    errors += cuda_errortrap("dbg2");
    fetch(fetched.blocks, mirror.devarrays, n);
    fetch(fetched.counts, mirror.Ns, n);
    errors += cuda_errortrap("dbg3");
    bool storage_missing = false;
    for (int j = 0; j < n; ++j) {
        q->devarrays[j] = fetched.blocks[j];
        const int count = fetched.counts[j];
        if (q->Ns[j] != count) {
            delete[] q->hostarrays[j];
            q->hostarrays[j] = count > 0 ? host_list<T>(count) : nullptr;
            // Without storage the count stays 0, so that nothing reads through a null block.
            q->Ns[j] = q->hostarrays[j] != nullptr ? count : 0;
            storage_missing = storage_missing || (count > 0 && q->hostarrays[j] == nullptr);
        }
        if (q->hostarrays[j] != nullptr && q->devarrays[j] != nullptr) {
            fetch(q->hostarrays[j], q->devarrays[j], q->Ns[j]);
            char label[51];
            std::snprintf(label, sizeof label, "%d dbg %d", j, q->Ns[j]);
            errors += cuda_errortrap(label);
        }
    }
    return errors == 0 && !storage_missing ? qorcu_success : qorcu_failure;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    curarray<T> mirror;
    fetch(&mirror, q->devptr, 1);
    release_device_blocks(q);
    cudaFree(mirror.devarrays);
    cudaFree(mirror.Ns);
    cudaFree(q->devptr);
    q->device = -1;
    q->devptr = nullptr;
    return qorcu_success;
}

template <class T>
void curarray_delete(curarray<T>** q) {
    if (q == nullptr || *q == nullptr) return;
    curarray<T>* const a = *q;
    const device_scope on_device(a->device);
    if (a->devptr != nullptr) curarray_device_delete(a);
    a->device = -1;
    for (int j = 0; j < a->length; ++j) delete[] a->hostarrays[j];
    release_host_lists(a);
    delete a;
    *q = nullptr;
}

template void curarray_new<int>(curarray<int>**, int);
template void curarray_device_new<int>(curarray<int>*);
template void curarray_resize_array<int>(curarray<int>*, int, int);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template void curarray_delete<int>(curarray<int>**);

// ---- self-check ------------------------------------------------------------------------------

QORCU_KERNEL void test_qorcurarray1_kf1(curarray<int>* q) {
    qorcu_grid_stride(q->length, [q](long long i) {
        int* const block = q->devarrays[i];
        if (block == nullptr) return;  // empty, or its block could not be allocated
        for (int k = 0; k < q->Ns[i]; ++k) block[k] = k;
    });
}

namespace {
void print_first_sizes(const curarray<int>* q) {
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, q->Ns[j]);
}
}  // namespace

int test_qorcurarray1() {
    std::printf("test_qorcurarray1:\n");
    curarray<int>* q = nullptr;
    curarray_new(&q, 100);
    if (q == nullptr) {
        std::printf("test_qorcurarray1: out of host memory\n");
        return 1;
    }
    curarray_device_new(q);
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(error));
    for (int j = 0; j < q->length; ++j) curarray_resize_array(q, j, 5);
    curarray_push(q);
    curarray_pull(q);
    cuda_errortrap("debug: error trap 2");
    print_first_sizes(q);
    for (int j = 0; j < q->length; ++j) {
        curarray_resize_array(q, j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(q);
    curarray_pull(q);
    // No mirror (its allocation failed, reported above): the kernel would read through null.
    // No synchronisation here: the pull's first copy waits for the kernel.
    if (q->devptr != nullptr) qorcu_launch(test_qorcurarray1_kf1, dim3(128), dim3(1), q->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(q);
    cuda_errortrap("debug: error trap pull2");
    print_first_sizes(q);
    curarray_delete(&q);
    return cuda_errortrap("debug: error trap 3");
}

}  // namespace ridizur
